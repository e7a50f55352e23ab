// The program fetches only from public https addresses: what a name resolves to and where a redirect
// leads are checked on every connection, and a save of imported text fetches nothing at all. The local
// servers of the tests are loopback, so they show the refusals; `ScopedLocalFetch` lets them through.
#include <gtest/gtest.h>

#include "core/log/logger.h"
#include "core/net/public_address.h"
#include "core/render/image_fetch.h"
#include "core/render/image_policy.h"
#include "core/update/version_document.h"
#include "support/local_http_server.h"
#include "support/test_support.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpServer;
using Response = LocalHttpServer::Response;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(32, '\x01');

TEST(PublicAddresses, OnlyPublicUnicastAddressesPass) {
  struct Case {
    const char* address;
    bool is_public;
  };
  const Case cases[] = {
      {"8.8.8.8", true},
      {"142.250.196.110", true},
      {"2607:f8b0:4004:800::200e", true},
      {"127.0.0.1", false},
      {"127.255.255.254", false},
      {"0.0.0.0", false},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.168.1.1", false},
      {"169.254.169.254", false},
      {"100.64.0.1", false},
      {"224.0.0.1", false},
      {"239.255.255.250", false},
      {"255.255.255.255", false},
      {"::1", false},
      {"::", false},
      {"fe80::1", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"ff02::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"64:ff9b::a9fe:a9fe", false},
      {"localhost", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(net::is_public_ip_text(c.address), c.is_public) << c.address;
}

TEST(PublicAddresses, OnlyHttpsAddressesAreFetchable) {
  EXPECT_TRUE(is_fetchable_image_address("HTTPS://example.com/a.png"));
  EXPECT_FALSE(is_fetchable_image_address("http://example.com/a.png"));
  EXPECT_FALSE(is_fetchable_image_address("file:///etc/passwd"));
  EXPECT_FALSE(is_fetchable_image_address("https://example.com/a\n.png"));
  const testing::ScopedLocalFetch local_fetch;
  EXPECT_TRUE(is_fetchable_image_address("http://127.0.0.1:1/a.png"));
}

class WebFetch : public ::testing::Test {
 protected:
  WebFetch() { init_logging(logs.path()); }
  std::string run_log() const { return testing::slurp(logs.path() / "run_latest.log"); }
  testing::TempDir logs;
};

TEST_F(WebFetch, AServerOnThisMachineIsNeverAskedUnlessTestsAllowIt) {
  LocalHttpServer server([](const std::string&) { return Response(200, "image/png", kPng); });
  ImageFetchBudget budget;
  EXPECT_FALSE(fetch_image_as_data_uri(server.url("/a.png"), budget));
  EXPECT_TRUE(server.targets().empty());

  const testing::ScopedLocalFetch local_fetch;
  EXPECT_TRUE(fetch_image_as_data_uri(server.url("/a.png"), budget));
  EXPECT_EQ(server.targets().size(), 1u);
}

TEST_F(WebFetch, ANameIsJudgedByTheAddressItResolvesTo) {
  // https with a trusted certificate for "localhost": only the resolved loopback address stops it.
  LocalHttpServer server([](const std::string&) { return Response(200, "application/json", R"({"a": 1})"); },
                         LocalHttpServer::Tls{});
  update::VersionFetchOptions options;
  options.url = "https://localhost:" + std::to_string(server.port()) + "/version.json";
  options.ca_file = server.ca_file().string();
  options.timeout = 1500ms;
  const update::VersionFetchResult refused = update::fetch_version_document(options);
  EXPECT_FALSE(refused.document);
  EXPECT_TRUE(server.targets().empty());
  EXPECT_NE(run_log().find("web fetch refused"), std::string::npos);

  const testing::ScopedLocalFetch local_fetch;
  EXPECT_TRUE(update::fetch_version_document(options).document);
}

TEST_F(WebFetch, ARedirectToAPrivateAddressIsRefusedWhenItConnects) {
  const testing::ScopedLocalFetch local_fetch;  // the first hop is the local server
  for (const char* target :
       {"http://169.254.169.254/latest/meta-data/", "http://10.0.0.1/a.png", "http://[::ffff:192.168.0.1]/a.png"}) {
    SCOPED_TRACE(target);
    LocalHttpServer server([&](const std::string&) { return Response(302, "", "", {{"Location", target}}); });
    ImageFetchBudget budget;
    EXPECT_FALSE(fetch_image_as_data_uri(server.url("/hop.png"), budget));
    EXPECT_EQ(server.targets().size(), 1u);
  }
  EXPECT_NE(run_log().find("web fetch refused"), std::string::npos);
}

TEST_F(WebFetch, NothingIsFetchedWhileFetchesAreRefusedOnTheThread) {
  const testing::ScopedLocalFetch local_fetch;
  LocalHttpServer server([](const std::string&) { return Response(200, "image/png", kPng); });
  Message m;
  m.role = "assistant";
  ImageBlock block;
  block.src = server.url("/named-by-an-archive.png");
  m.image_blocks.push_back(block);
  std::vector<Message> messages{m};
  {
    const ScopedWebFetchesRefused offline;
    ImageFetchBudget budget;
    EXPECT_FALSE(fetch_image_as_data_uri(block.src, budget));
    const ImagePolicySummary summary = apply_image_embed_policy(messages, "full");
    EXPECT_EQ(summary.fetched, 0);
    EXPECT_EQ(summary.linked, 1);  // the address stays a link
  }
  EXPECT_TRUE(server.targets().empty());
  ImageFetchBudget budget;
  EXPECT_TRUE(fetch_image_as_data_uri(block.src, budget));  // the refusal ends with its scope
}

}  // namespace
}  // namespace quillet
