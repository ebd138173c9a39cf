#include "commands/core/device_identity.h"

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "common/log.h"

namespace talvex::commands::core {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool is_uuid_v4(const std::string& s) {
  static const std::regex re("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(s, re);
}

class DeviceIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("talvex-identity-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    dir_ = root_ / "nested" / "data";
  }
  void TearDown() override { fs::remove_all(root_); }

  Result<DeviceIdentity> get() { return device_identity(Result<fs::path>(dir_), package_, host_, random_); }
  fs::path file() const { return dir_ / kDeviceIdentityFile; }

  fs::path root_;
  fs::path dir_;
  PackageInfo package_{"Talvex", "0.1.253"};
  platform::SimulatedHostInfo host_{"studio.local"};
  platform::SimulatedRandom random_;
};

TEST_F(DeviceIdentityTest, MintsOnceThenReusesTheFileByteForByte) {
  log::Capture logs;
  auto first = get();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(is_uuid_v4(first->device_id)) << first->device_id;
  EXPECT_EQ(read_file(file()), "{\n  \"device_id\": \"" + first->device_id + "\"\n}");
  EXPECT_EQ(first->device_name, "studio");
  EXPECT_EQ(first->os, "macOS");
  EXPECT_EQ(first->app_version, "0.1.253");
  EXPECT_EQ(first->app_name, "Talvex");
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Info);
  EXPECT_EQ(records[0].target, "talvex_lib::features::core");
  EXPECT_EQ(records[0].message, "Minted device identity " + first->device_id);
  // Only the file itself is left behind, no temporary.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  const std::string bytes = read_file(file());
  const auto written = fs::last_write_time(file());
  auto second = get();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->device_id, first->device_id);
  EXPECT_EQ(read_file(file()), bytes);
  EXPECT_EQ(fs::last_write_time(file()), written);
  EXPECT_EQ(random_.calls(), 1u);
  EXPECT_EQ(logs.records().size(), 1u);
}

TEST_F(DeviceIdentityTest, KeepsAValidFileAndReplacesAnInvalidOne) {
  struct Case {
    std::string bytes;
    std::string kept;  // empty: replaced by a fresh identifier
  };
  const std::vector<Case> cases = {
      {R"({"device_id":"abc"})", "abc"},
      {R"({"device_id":"not a uuid at all"})", "not a uuid at all"},
      {"\n\t {\"device_id\": \"abc\"} \r\n", "abc"},
      {R"({"other":[1,2],"device_id":"abc"})", "abc"},
      {R"(["abc"])", "abc"},
      {R"({"device_id":"\u00e9t\u00e9"})", "\xC3\xA9t\xC3\xA9"},
      {R"({"device_id":""})", ""},
      {R"({"device_id":"a","device_id":"b"})", ""},
      {R"({"device_id":5})", ""},
      {R"({"device_id":null})", ""},
      {R"({"id":"abc"})", ""},
      {R"({})", ""},
      {R"({"device_id":"abc"} x)", ""},
      {R"({"device_id":"abc"}{})", ""},
      {R"({"device_id":"abc")", ""},
      {"{\"device_id\":\"ab\xFF\"}", ""},
      {"\xEF\xBB\xBF{\"device_id\":\"abc\"}", ""},
      {R"(["a","b"])", ""},
      {R"([])", ""},
      {R"([5])", ""},
      {R"("abc")", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    fs::create_directories(dir_);
    write_file(file(), c.bytes);
    auto identity = get();
    ASSERT_TRUE(identity.ok()) << c.bytes << ": " << identity.error();
    if (!c.kept.empty()) {
      EXPECT_EQ(identity->device_id, c.kept) << c.bytes;
      EXPECT_EQ(read_file(file()), c.bytes) << "a valid file is left alone";
    } else {
      EXPECT_TRUE(is_uuid_v4(identity->device_id)) << c.bytes;
      EXPECT_EQ(read_file(file()), persisted_bytes(identity->device_id)) << c.bytes;
    }
  }
}

TEST_F(DeviceIdentityTest, AFolderInTheFilesPlaceIsNoIdentity) {
  fs::create_directories(file());
  auto identity = get();
  ASSERT_FALSE(identity.ok());
  EXPECT_FALSE(identity.error().empty());
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(DeviceIdentityTest, AnUnwritableFolderFailsAndTheNextCallMintsAgain) {
  // A plain file where the folder should be: creating the folder fails
  // even for a privileged user.
  fs::create_directories(root_ / "nested");
  write_file(root_ / "nested" / "data", "in the way");
  std::error_code expected;
  fs::create_directories(dir_, expected);
  ASSERT_TRUE(expected);

  auto first = get();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), expected.message());
  auto second = get();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(random_.calls(), 2u);

  fs::remove(root_ / "nested" / "data");
  auto third = get();
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_EQ(random_.calls(), 3u);
  EXPECT_EQ(read_file(file()), persisted_bytes(third->device_id));
}

TEST_F(DeviceIdentityTest, FailuresOfThePathTheRandomSourceAndTheHostNameAreAnswered) {
  auto no_path = device_identity(Result<fs::path>(fail("no data folder")), package_, host_, random_);
  ASSERT_FALSE(no_path.ok());
  EXPECT_EQ(no_path.error(), "no data folder");
  EXPECT_EQ(random_.calls(), 0u);

  random_.set_failure("entropy gone");
  auto no_random = get();
  ASSERT_FALSE(no_random.ok());
  EXPECT_EQ(no_random.error(), "could not mint a device identifier: entropy gone");
  EXPECT_FALSE(fs::exists(file()));

  random_.set_failure("");
  host_.set_failure("no host name");
  auto no_host = get();
  ASSERT_FALSE(no_host.ok());
  EXPECT_EQ(no_host.error(), "no host name");
}

TEST(DeviceName, DropsEveryTrailingLocal) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x.local", "x"},
      {"x.local.local", "x"},
      {".local", ""},
      {"x.local.y", "x.local.y"},
      {"x.localhost", "x.localhost"},
      {"x.LOCAL", "x.LOCAL"},
      {"plain", "plain"},
      {"", ""},
      {"caf\xC3\xA9.local", "caf\xC3\xA9"},
      {"bad\xFF.local", "bad\xEF\xBF\xBD"},
  };
  for (const auto& [host, expected] : cases) EXPECT_EQ(device_name(host), expected) << host;
}

TEST(Uuid, SetsTheVersionAndVariantBits) {
  std::array<std::uint8_t, 16> zeros{};
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xFF);
  EXPECT_EQ(format_uuid_v4(zeros), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<std::uint8_t, 16> counting;
  for (std::size_t i = 0; i < 16; ++i) counting[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(format_uuid_v4(counting), "00112233-4455-4677-8899-aabbccddeeff");
}

TEST(DeviceIdentityJson, WritesTheMembersInOrder) {
  DeviceIdentity identity{"id-1", "studio", "macOS", "0.1.253", "Talvex"};
  EXPECT_EQ(to_json(identity),
            R"({"deviceId":"id-1","deviceName":"studio","os":"macOS","appVersion":"0.1.253","appName":"Talvex"})");
}

TEST(SystemSources, AnswerSomething) {
  auto host = platform::system_host_info()->host_name();
  ASSERT_TRUE(host.ok()) << host.error();
  EXPECT_EQ(host->find('\0'), std::string::npos);
  std::array<std::uint8_t, 64> a{}, b{};
  ASSERT_TRUE(platform::system_random()->fill(a).ok());
  ASSERT_TRUE(platform::system_random()->fill(b).ok());
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace talvex::commands::core
