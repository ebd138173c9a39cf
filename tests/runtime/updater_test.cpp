#include "runtime/updater.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/base64.h"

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

}  // namespace
}  // namespace talvex::runtime::updater
