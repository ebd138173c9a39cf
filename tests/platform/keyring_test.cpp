// Stores, reads, replaces and removes secrets in a real keyring daemon. Run
// inside a throwaway session, as scripts/keyring-test.sh does:
//   dbus-run-session -- sh -c 'echo -n pw | gnome-keyring-daemon --unlock --components=secrets; test_keyring'
// TALVEX_KEYRING_TEST=1 makes a missing session a failure instead of a skip.

#include <cstdlib>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/secret_store.h"

namespace talvex::platform {
namespace {

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* required = std::getenv("TALVEX_KEYRING_TEST");
    if (!bus || !*bus) {
      if (required && std::string(required) == "1") FAIL() << "TALVEX_KEYRING_TEST=1 but no D-Bus session";
      GTEST_SKIP() << "no D-Bus session: run inside dbus-run-session with an unlocked gnome-keyring (see scripts/keyring-test.sh)";
    }
  }

  std::shared_ptr<SecretStore> store_ = make_secret_service_store();
  // Apart from the program's own service, so a desktop keyring is left alone.
  const std::string service_ = "talvex-keyring-test";
  const std::string account_ = "account-" + std::to_string(::getpid());
};

TEST_F(Keyring, StoreReadReplaceRemove) {
  auto entry = store_->entry(service_, account_);
  ASSERT_TRUE(entry.ok()) << entry.error();
  auto& e = **entry;

  auto none = e.get_password();
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(*none, std::nullopt);

  auto first = e.set_secret("first");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*e.get_password(), std::optional<std::string>("first"));

  const std::string second = "zweite Geheimnis \xe2\x9c\x93";
  auto replaced = e.set_secret(second);
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  // A fresh handle for the same pair sees the replacement: one entry, not two.
  auto again = store_->entry(service_, account_);
  ASSERT_TRUE(again.ok());
  auto read = (*again)->get_password();
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, std::optional<std::string>(second));

  auto removed = e.delete_secret();
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_TRUE(*removed);
  auto twice = e.delete_secret();
  ASSERT_TRUE(twice.ok()) << twice.error();
  EXPECT_FALSE(*twice);
  EXPECT_EQ(*e.get_password(), std::nullopt);
}

TEST_F(Keyring, BytesComeBackExactlyAndBadTextIsReported) {
  auto entry = store_->entry(service_, account_ + "-bytes");
  ASSERT_TRUE(entry.ok());
  auto& e = **entry;
  const std::string odd("a\0b\xff", 4);
  auto stored = e.set_secret(odd);
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(*e.get_secret(), std::optional<std::string>(odd));
  auto text = e.get_password();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "Data is not UTF-8 encoded");
  ASSERT_TRUE(e.delete_secret().ok());
}

TEST_F(Keyring, AccountsAreDistinct) {
  auto a = store_->entry(service_, account_ + "-a");
  auto b = store_->entry(service_, account_ + "-b");
  ASSERT_TRUE(a.ok() && b.ok());
  auto stored = (*a)->set_secret("A");
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(*(*b)->get_password(), std::nullopt);
  ASSERT_TRUE((*a)->delete_secret().ok());
}

}  // namespace
}  // namespace talvex::platform
