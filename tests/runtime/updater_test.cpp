#include "runtime/updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/file_io.h"
#include "support/https_host.h"
#include "support/loopback_port.h"

namespace talvex::runtime::updater {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(std::getenv("TALVEX_TEST_FIXTURES")) + "/updater/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(UpdaterEndpoint, FillsEveryPlaceholderAndRefusesPlainHttp) {
  const Target t{"0.1.253", "linux", "x86_64"};
  const std::string path = "/_connectors/talvex-desktop/latest.json";
  EXPECT_EQ(endpoint_url("https://h" + path + "?target={{target}}&arch={{arch}}&current_version={{current_version}}", t).value(),
            "https://h" + path + "?target=linux&arch=x86_64&current_version=0.1.253");
  EXPECT_EQ(endpoint_url("https://h/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/{{current_version}}", t).value(),
            "https://h/linux/x86_64/0.1.253");
  EXPECT_FALSE(endpoint_url("http://h/latest.json", t).ok());
  EXPECT_FALSE(endpoint_url("not a url", t).ok());
}

TEST(UpdaterSignature, RealMinisignSignatureVerifies) {
  const std::string data = fixture("update.bin");
  const std::string sig = fixture("update.bin.minisig");
  const std::string key = fixture("test.pub");
  EXPECT_TRUE(verify_minisign(data, sig, key).ok());
  // The configuration carries both as base64 of the whole text.
  EXPECT_TRUE(verify_signature(data, base64::encode(sig), base64::encode(key)).ok());
}

TEST(UpdaterSignature, TamperedFileWrongKeyOrCommentFail) {
  const std::string data = fixture("update.bin");
  const std::string sig = fixture("update.bin.minisig");
  const std::string key = fixture("test.pub");
  EXPECT_FALSE(verify_minisign(data + "x", sig, key).ok());
  EXPECT_EQ(verify_minisign(data, sig, fixture("other.pub")).error(), "invalid signature: signed with a different key");
  std::string forged = sig;
  forged.replace(forged.find("timestamp"), 9, "timestamX");
  EXPECT_EQ(verify_minisign(data, forged, key).error(), "signature verification failed: trusted comment");
  EXPECT_EQ(verify_signature(data, base64::encode(sig), "").error(), "no updater public key is configured");
  EXPECT_FALSE(verify_minisign(data, "garbage", key).ok());
}

TEST(UpdaterVersions, SemanticVersionPrecedence) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.2.3", "1.2.3", 0},          {"1.2.4", "1.2.3", 1},         {"1.10.0", "1.9.9", 1},
      {"2.0.0", "10.0.0", -1},        {"1.0.0-alpha", "1.0.0", -1},  {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1}, {"1.0.0+build.7", "1.0.0", 0},
      {"1.0.0-x-y.0", "1.0.0-x-y", 1},    {"1.0.0-alpha+001.a-b", "1.0.0-alpha+exp", 0},
      {"1.0.0-0a", "1.0.0-1", 1},         {"1.0.0-beta+build", "1.0.0", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "v1.2.3", "",
                          "1.0.0+", "1.0.0-01", "1.0.0-a.01", "1.0.0+a\x01", "1.0.0+a..b", "1.0.0+a.",
                          "1.0.0-a..b", "1.0.0-.a", "1.0.0-a+", "1.0.0-\xc3\xa9", "1.0.0+b+c", " 1.0.0"}) {
    EXPECT_EQ(compare_versions(bad, "1.0.0"), std::nullopt) << bad;
  }
}

// The update host: a manifest route and the package, both on loopback https.
class UpdaterHost : public ::testing::Test {
 protected:
  UpdaterHost() {
    package_ = fixture("update.bin");
    signature_ = base64::encode(fixture("update.bin.minisig"));
    config_.endpoint = host_.base() + "/_connectors/talvex-desktop/latest.json?target={{target}}&current_version={{current_version}}";
    config_.pubkey = base64::encode(fixture("test.pub"));
    config_.ca_file = host_.ca_file();
    config_.check_timeout = std::chrono::seconds(20);
    config_.download_timeout = std::chrono::seconds(20);
    host_.server().Get("/_connectors/talvex-desktop/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      query_ = req.get_param_value("target") + " " + req.get_param_value("current_version");
      res.status = status_;
      if (status_ == 200) res.set_content(manifest_, "application/json");
    });
    host_.server().Get("/pkg", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = package_status_;
      res.set_content(served_package_.empty() ? package_ : served_package_, "application/octet-stream");
    });
  }
  void answer(int status, nlohmann::json manifest = {}) {
    std::lock_guard lock(mutex_);
    status_ = status;
    manifest_ = manifest.dump();
  }
  nlohmann::json manifest(const std::string& version) {
    return {{"version", version}, {"notes", "Faster eyes"}, {"url", host_.base() + "/pkg"}, {"signature", signature_}};
  }
  Update offered() { return Update{"0.2.0", std::nullopt, host_.base() + "/pkg", signature_}; }

  testing::HttpsHost host_;
  Config config_;
  std::string package_;
  std::string signature_;
  std::mutex mutex_;
  int status_ = 204;
  std::string manifest_;
  std::string query_;
  int package_status_ = 200;
  std::string served_package_;
};

TEST_F(UpdaterHost, CheckAnswersNothingNewOrTheNewerUpdate) {
  const Target t{"0.1.5", "linux", "x86_64"};
  answer(204);
  auto none = check(config_, t);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(query_, "linux 0.1.5");
  }
  for (const char* not_newer : {"0.1.5", "0.1.4", "0.1.5-rc.1"}) {
    answer(200, manifest(not_newer));
    auto same = check(config_, t);
    ASSERT_TRUE(same.ok()) << same.error();
    EXPECT_FALSE(same->has_value()) << not_newer;
  }
  answer(200, manifest("0.2.0"));
  auto found = check(config_, t);
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.2.0");
  EXPECT_EQ((*found)->notes, "Faster eyes");
  EXPECT_EQ((*found)->signature, signature_);
}

TEST_F(UpdaterHost, CheckFailuresAreErrors) {
  const Target t{"0.1.5", "linux", "x86_64"};
  auto plain_package = manifest("0.2.0");
  plain_package["url"] = "http://127.0.0.1/pkg";
  auto no_signature = manifest("0.2.0");
  no_signature.erase("signature");
  const struct {
    int status;
    nlohmann::json body;
    const char* error;
  } cases[] = {
      {500, {}, "the update server answered 500"},
      {200, nlohmann::json::array({1}), "invalid update manifest: not a JSON object"},
      {200, plain_package, "invalid update manifest: the package address must use https"},
      {200, no_signature, "invalid update manifest: no \"signature\""},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    auto r = check(config_, t);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  // An unknown certificate is not trusted.
  Config untrusted = config_;
  untrusted.ca_file = (host_.dir() / "none.pem").string();
  EXPECT_FALSE(check(untrusted, t).ok());
}

TEST(UpdaterCheck, ServerDownOrPlainHttpFails) {
  Config config;
  config.check_timeout = std::chrono::seconds(10);
  const int port = talvex::testing::closed_loopback_port();
  ASSERT_NE(port, 0);
  config.endpoint = "https://127.0.0.1:" + std::to_string(port) + "/latest.json";
  EXPECT_FALSE(check(config, Target{"0.1.0", "linux", "x86_64"}).ok());
  config.endpoint = "http://127.0.0.1:" + std::to_string(port) + "/latest.json";
  EXPECT_EQ(check(config, Target{"0.1.0", "linux", "x86_64"}).error(),
            "updater endpoints must use https: http://127.0.0.1:" + std::to_string(port) + "/latest.json");
}

TEST_F(UpdaterHost, DownloadAnswersOnlyAVerifiedPackage) {
  auto good = download(config_, offered());
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(*good, package_);

  Config other_key = config_;
  other_key.pubkey = base64::encode(fixture("other.pub"));
  EXPECT_EQ(download(other_key, offered()).error(), "the package was refused: invalid signature: signed with a different key");
  Config no_key = config_;
  no_key.pubkey.clear();
  EXPECT_EQ(download(no_key, offered()).error(), "the package was refused: no updater public key is configured");
  {
    std::lock_guard lock(mutex_);
    served_package_ = package_ + "tampered";
  }
  EXPECT_EQ(download(config_, offered()).error(), "the package was refused: signature verification failed");
  {
    std::lock_guard lock(mutex_);
    package_status_ = 404;
  }
  EXPECT_EQ(download(config_, offered()).error(), "the download answered 404");
  Config small = config_;
  small.max_package_bytes = 8;
  EXPECT_EQ(download(small, offered()).error(), "the download is larger than 8 bytes");
}

TEST_F(UpdaterHost, InstallReplacesTheProgramAndARefusedPackageReplacesNothing) {
  testing::TempDir dir("talvex-install");
  const auto program = dir.path() / "talvex";
  ASSERT_TRUE(write_file_atomic(program, "old program").ok());
  ::chmod(program.c_str(), 0700);
  {
    std::lock_guard lock(mutex_);
    served_package_ = package_ + "tampered";
  }
  auto refused = download(config_, offered());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(*read_file(program), "old program");

  {
    std::lock_guard lock(mutex_);
    served_package_.clear();
  }
  auto package = download(config_, offered());
  ASSERT_TRUE(package.ok()) << package.error();
  ASSERT_TRUE(install(*package, program).ok());
  EXPECT_EQ(*read_file(program), package_);
  struct stat st;
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

  // A folder that cannot be written keeps the old program.
  EXPECT_FALSE(install(*package, dir.path() / "missing" / "talvex").ok());
}

}  // namespace
}  // namespace talvex::runtime::updater
