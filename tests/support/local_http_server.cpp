/*
 * Runs a blocking HTTP or HTTPS server on loopback. An acceptor thread gives each connection its
 * own thread, which reads one request, records it, asks the handler for a response and writes that
 * back. One mutex guards the stop flag, the recorded requests and the list of open sockets. The
 * destructor sets the flag, wakes whatever may be blocked and then joins the threads. The file
 * also makes the TLS certificate and switches loopback fetching on and off for the process.
 */
#include "support/local_http_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <stdexcept>

#include "core/net/public_address.h"
#include "support/test_support.h"

namespace quillet::testing {

namespace {
// Number of living scopes; the process-wide switch changes only on the steps 0 to 1 and 1 to 0, so
// scopes may nest or overlap.
std::atomic<int> local_fetch_scopes{0};
}  // namespace

ScopedLocalFetch::ScopedLocalFetch() {
  if (local_fetch_scopes.fetch_add(1) == 0) net::set_local_fetch_for_tests(true);
}
// fetch_sub returns the count before the subtraction, so 1 means the last scope is ending.
ScopedLocalFetch::~ScopedLocalFetch() {
  if (local_fetch_scopes.fetch_sub(1) == 1) net::set_local_fetch_for_tests(false);
}

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

struct PemPair {
  std::string certificate;
  std::string key;
};

// Copies the bytes out, because the data pointer belongs to the BIO and dies with it.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject because it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("certificate extension refused");
  // The certificate takes its own copy, at the end of its list, so ext is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A self-signed P-256 certificate valid for an hour either side of now, usable as its own authority.
PemPair make_certificate(const std::string& names) {
  static std::atomic<long> serial{1};
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("quillet test"), -1,
                             -1, 0);
  // Issuer equal to subject is what lets a client use the certificate as its own authority.
  X509_set_issuer_name(cert, subject);
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_subject_alt_name, names.c_str());
  // Signing comes last because the signature covers every field set above.
  X509_sign(cert, key, EVP_sha256());

  PemPair pem;
  BIO* cert_bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cert_bio, cert);
  pem.certificate = bio_text(cert_bio);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  pem.key = bio_text(key_bio);
  BIO_free(key_bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return pem;
}

}  // namespace

// Keeps the asio and TLS types out of the header. io comes first, so it is built before the
// acceptor that uses it and destroyed after it.
struct LocalHttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<ssl::context> tls;
  std::optional<TempDir> folder;  // holds the certificate file
};

LocalHttpServer::LocalHttpServer(Handler handler, std::optional<Tls> tls)
    : impl_(std::make_unique<Impl>()), handler_(std::move(handler)) {
  if (tls) {
    const PemPair pem = make_certificate(tls->certificate_names);
    impl_->folder.emplace();
    // Clients need just the certificate; the private key stays in memory.
    ca_file_ = impl_->folder->write("ca.pem", pem.certificate);
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate(asio::buffer(pem.certificate), ssl::context::pem);
    impl_->tls->use_private_key(asio::buffer(pem.key), ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, which is read back after binding.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // Started last, once the port and TLS context are ready for the threads to use.
  acceptor_thread_ = std::thread([this] {
    while (true) {
      auto socket = std::make_shared<tcp::socket>(impl_->io);
      boost::system::error_code ec;
      impl_->acceptor.accept(*socket, ec);
      // Taken after the blocking accept, so the destructor can get the mutex meanwhile. Checking
      // stop_ and listing the socket under one lock means a connection is either seen by the
      // destructor's shutdown loop or dropped here.
      std::lock_guard lock(mutex_);
      if (stop_) return;
      if (ec) continue;
      open_sockets_.push_back(socket);
      connections_.emplace_back([this, socket] { serve(socket); });
    }
  });
}

LocalHttpServer::~LocalHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    // Unblocks connections still reading or writing. The sockets stay open until the server goes,
    // so no descriptor here can have been reused by anything else.
    for (const auto& socket : open_sockets_)
      ::shutdown(std::static_pointer_cast<tcp::socket>(socket)->native_handle(), SHUT_RDWR);
  }
  stopping_.notify_all();
  // Wake the blocking accept with one last connection.
  try {
    asio::io_context io;
    tcp::socket wake(io);
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  } catch (...) {
  }
  // The acceptor is the one thread that adds to connections_, so it must end before the list is
  // walked.
  acceptor_thread_.join();
  for (auto& connection : connections_) connection.join();
}

std::string LocalHttpServer::url(const std::string& path) const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> LocalHttpServer::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

std::vector<std::string> LocalHttpServer::user_agents() const {
  std::lock_guard lock(mutex_);
  return user_agents_;
}

// True when the full delay passed, false when the server is stopping. The predicate also covers a
// stop set before the wait began, and the mutex is released while waiting.
bool LocalHttpServer::wait_unless_stopped(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return !stopping_.wait_for(lock, delay, [this] { return stop_; });
}

// The pointer is typed void so that the header needs no asio.
void LocalHttpServer::serve(std::shared_ptr<void> opaque) {
  auto socket = std::static_pointer_cast<tcp::socket>(opaque);
  boost::system::error_code ec;
  if (impl_->tls) {
    ssl::stream<tcp::socket&> stream(*socket, *impl_->tls);
    stream.handshake(ssl::stream_base::server, ec);
    if (ec) return;
    answer(stream);
    stream.shutdown(ec);
  } else {
    answer(*socket);
  }
  // open_sockets_ still holds the socket, so leaving this function does not close it. Without this
  // shutdown, a client reading a body of undeclared length would never see its end.
  socket->shutdown(tcp::socket::shutdown_both, ec);
}

template <class Stream>
void LocalHttpServer::answer(Stream& stream) {
  boost::system::error_code ec;
  boost::beast::flat_buffer buffer;
  http::request<http::string_body> request;
  http::read(stream, buffer, request, ec);
  if (ec) return;
  {
    // Recorded before the handler and any delay, so a test can see a request whose answer is still
    // held back. The lock is dropped before the handler runs, which may therefore call targets()
    // itself.
    std::lock_guard lock(mutex_);
    targets_.emplace_back(request.target());
    user_agents_.emplace_back(request[http::field::user_agent]);
  }
  const Response response = handler_(std::string(request.target()));
  if (response.delay.count() > 0 && !wait_unless_stopped(response.delay)) return;

  // Written by hand in pieces, so a huge body never sits in memory whole. The body and headers
  // fields are not used on this path.
  if (response.streamed_bytes > 0) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " OK\r\nConnection: close\r\n";
    if (!response.content_type.empty()) head += "Content-Type: " + response.content_type + "\r\n";
    if (response.declare_length) head += "Content-Length: " + std::to_string(response.streamed_bytes) + "\r\n";
    head += "\r\n";
    asio::write(stream, asio::buffer(head), ec);
    const std::string chunk(64 * 1024, ' ');
    // For 100000 bytes this writes 65536, then the remaining 34464. A client that hangs up sets
    // ec, which ends the loop.
    for (std::size_t sent = 0; !ec && sent < response.streamed_bytes; sent += chunk.size())
      asio::write(stream, asio::buffer(chunk.data(), std::min(chunk.size(), response.streamed_bytes - sent)), ec);
    return;
  }
  http::response<http::string_body> message{static_cast<http::status>(response.status), request.version()};
  if (!response.content_type.empty()) message.set(http::field::content_type, response.content_type);
  // set replaces a field of the same name, so a Content-Type given here overrides content_type.
  for (const auto& [name, value] : response.headers) message.set(name, value);
  message.body() = response.body;
  message.keep_alive(false);
  // Derives Content-Length from the body, so it must follow the body assignment.
  message.prepare_payload();
  http::write(stream, message, ec);
}

}  // namespace quillet::testing
