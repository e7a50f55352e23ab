-- POSTs the extension's `status` event; RECEIVER_TOKEN holds the token, RECEIVER_CLOSE=1 asks the
-- server to close after every answer.
local token = os.getenv("RECEIVER_TOKEN") or ""
wrk.method = "POST"
wrk.path = "/event"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Host"] = "127.0.0.1"
if os.getenv("RECEIVER_CLOSE") == "1" then
  wrk.headers["Connection"] = "close"
end
wrk.body = '{"token":"' .. token .. '","event":"status","source":{"url":"https://chat.example/app/abc",' ..
           '"title":"T"},"payload":{"pageState":"ready","hasConversation":true,"messageCount":12}}'

local statuses = {}
response = function(status, headers, body)
  statuses[status] = (statuses[status] or 0) + 1
end

done = function(summary, latency, requests)
  for status, n in pairs(statuses) do
    if status ~= 202 then io.stderr:write(string.format("status %d: %d answers\n", status, n)) end
  end
end
