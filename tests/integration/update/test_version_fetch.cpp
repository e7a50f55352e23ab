// Fetching the version document from a real HTTPS server on loopback: what counts as a document,
// and the answers that must give none (wrong certificate, plain http, too large, too slow).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/update/version_document.h"
#include "support/local_http_server.h"

namespace quillet::update {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpServer;
using Response = LocalHttpServer::Response;
const LocalHttpServer::Tls kTls;
// Every document here comes from a server on this machine.
const testing::ScopedLocalFetch kLocalFetch;

// Long enough for an answer over loopback, short enough that the silent server below does not hold
// up the run.
constexpr auto kShortTimeout = 1500ms;

// Names the certificate file of the very server being asked, so a refusal in a test has another
// cause unless that test clears or replaces it.
VersionFetchOptions options_for(const LocalHttpServer& server, const std::string& path) {
  VersionFetchOptions options;
  options.url = server.url(path);
  options.ca_file = server.ca_file().string();
  options.timeout = kShortTimeout;
  return options;
}

Response json(std::string body) { return Response(200, "application/json", std::move(body)); }

// Eight paths, and just two give a document: the object itself and the redirect leading to it.
// Every row also checks that a result has either a document or an error text, not both and not
// neither.
TEST(VersionFetch, OnlyAJsonObjectIsADocument) {
  LocalHttpServer server(
      [](const std::string& target) {
        if (target == "/object") return json(R"({"latest_version": {"Gemini_Quillet": "1.0.10"}})");
        if (target == "/array") return json(R"(["1.0.10"])");
        if (target == "/text") return json(R"("1.0.10")");
        if (target == "/broken") return json(R"({"latest_version": )");
        // A lone E9 byte is "é" in Latin-1 but not valid UTF-8, so the parser rejects text that
        // otherwise has the shape of an object.
        if (target == "/latin1") return json("{\"summary_en\": \"caf\xE9\"}");
        if (target == "/empty") return json("");
        // The target is a path on the same server, so the redirect stays on https and is followed.
        if (target == "/redirect") {
          Response moved;
          moved.status = 302;
          moved.headers = {{"Location", "/object"}};
          return moved;
        }
        // The body is a proper JSON object, so the status 404 alone has to rule it out.
        Response missing = json(R"({"error": "not found"})");
        missing.status = 404;
        return missing;
      },
      kTls);
  struct Case {
    const char* path;
    bool document;
  };
  const Case cases[] = {{"/object", true},  {"/redirect", true}, {"/array", false}, {"/text", false},
                        {"/broken", false}, {"/latin1", false},  {"/empty", false}, {"/missing", false}};
  for (const Case& c : cases) {
    const VersionFetchResult result = fetch_version_document(options_for(server, c.path));
    EXPECT_EQ(result.document.has_value(), c.document) << c.path << ": " << result.error;
    EXPECT_EQ(result.error.empty(), c.document) << c.path << ": a missing document has a reason";
  }
  const VersionFetchResult ok = fetch_version_document(options_for(server, "/object"));
  ASSERT_TRUE(ok.document);
  EXPECT_EQ(ok.document->at("latest_version").at("Gemini_Quillet"), "1.0.10");
  for (const std::string& agent : server.user_agents()) EXPECT_EQ(agent, "Quillet-update-check");
}

TEST(VersionFetch, NeverLeavesHttpsOrTrustsAnUnknownCertificate) {
  // Built without Tls, so it speaks plain http. It is declared before the server that redirects to
  // it, because that handler holds a reference and must go first.
  LocalHttpServer plain([](const std::string&) { return json(R"({"latest_version": "9.9"})"); });
  LocalHttpServer server(
      [&plain](const std::string&) {
        Response moved;
        moved.status = 301;
        moved.headers = {{"Location", plain.url("/version.json")}};
        return moved;
      },
      kTls);
  EXPECT_FALSE(fetch_version_document(options_for(server, "/version.json")).document) << "redirect to http";

  // Same options, but the http address is given directly, so the scheme check has to cover the
  // first address as well as redirects.
  VersionFetchOptions plain_address = options_for(server, "/");
  plain_address.url = plain.url("/version.json");
  EXPECT_FALSE(fetch_version_document(plain_address).document);
  EXPECT_TRUE(plain.targets().empty()) << "nothing is ever sent over plain http";

  // The certificate is made out to another host name while its own authority file is supplied, so
  // the name is the only thing wrong. The empty target list shows that the connection ended before
  // a request was sent.
  LocalHttpServer other_host([](const std::string&) { return json(R"({"latest_version": "9.9"})"); },
                             LocalHttpServer::Tls{"DNS:other.example"});
  const VersionFetchResult wrong_host = fetch_version_document(options_for(other_host, "/version.json"));
  EXPECT_FALSE(wrong_host.document);
  EXPECT_TRUE(other_host.targets().empty()) << "no request over a connection to the wrong host";

  VersionFetchOptions untrusted = options_for(other_host, "/version.json");
  untrusted.ca_file.clear();  // the system's authorities do not know the test certificate
  // The opposite case: the certificate has the usual host name, but no authority file vouches for
  // it.
  LocalHttpServer self_signed([](const std::string&) { return json(R"({"latest_version": "9.9"})"); }, kTls);
  untrusted.url = self_signed.url("/version.json");
  EXPECT_FALSE(fetch_version_document(untrusted).document);
  EXPECT_TRUE(self_signed.targets().empty());
}

TEST(VersionFetch, HugeAndSlowAnswersEndWithinTheLimits) {
  // 104,857,600 bytes, far beyond any version document.
  constexpr std::size_t k100MB = 100u * 1024 * 1024;
  LocalHttpServer server(
      [](const std::string& target) {
        Response response;
        if (target == "/declared") response.streamed_bytes = k100MB;
        // With a declared length a client can refuse from the header; without one, the size shows
        // only while the bytes arrive. Both paths have to end without a document.
        if (target == "/undeclared") {
          response.streamed_bytes = k100MB;
          response.declare_length = false;
        }
        if (target == "/silent") response.delay = 60s;  // never answers while the client waits
        return response;
      },
      kTls);
  for (const char* path : {"/declared", "/undeclared", "/silent"}) {
    // steady_clock does not jump when the system time is set, so the measured span is reliable.
    const auto started = std::chrono::steady_clock::now();
    const VersionFetchResult result = fetch_version_document(options_for(server, path));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(result.document) << path;
    EXPECT_FALSE(result.error.empty()) << path;
    // The time limit bounds every fetch (a generous margin for a loaded machine; no timing claim).
    EXPECT_LT(took, kShortTimeout + 10s) << path;
  }
  // Three paths and three requests: a failed fetch is not repeated.
  EXPECT_EQ(server.targets().size(), 3u);
}

}  // namespace
}  // namespace quillet::update
