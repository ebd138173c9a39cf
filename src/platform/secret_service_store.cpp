// The Secret Service backend. Every operation connects to the service (the
// connection is shared by libsecret), searches the entry by its two
// attributes in every collection, and acts on exactly one match; two or more
// matches are refused rather than guessed between.

#include <libsecret/secret.h>

#include <string>

#include "platform/secret_store.h"

namespace talvex::platform {
namespace {

const SecretSchema* schema() {
  // Entries written by other programs with the same service and account are
  // the same entry, whatever schema name they carry.
  static const SecretSchema kSchema = {
      "com.quentar.talvex.SecureStorage",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

std::string describe(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  const bool from_service = error && error->domain == SECRET_ERROR;
  const bool locked = from_service && error->code == SECRET_ERROR_IS_LOCKED;
  if (error) g_error_free(error);
  return from_service && !locked ? secret_error::platform_failure(text) : secret_error::no_storage_access(text);
}

struct ServiceRef {
  SecretService* service = nullptr;
  ~ServiceRef() {
    if (service) g_object_unref(service);
  }
};

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
  guint size() const { return g_list_length(items); }
  SecretItem* first() const { return SECRET_ITEM(items->data); }
};

struct Attributes {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  Attributes(const std::string& service, const std::string& account) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
};

class SecretServiceEntry final : public SecretEntry {
 public:
  SecretServiceEntry(std::string service, std::string account)
      : service_name_(std::move(service)), account_(std::move(account)) {}

  Status set_secret(std::string_view secret) override {
    ServiceRef ref;
    ItemList found;
    TALVEX_TRY(search(ref, found, false));
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    gboolean ok;
    if (found.size() == 1) {
      ok = secret_item_set_secret_sync(found.first(), value, nullptr, &error);
    } else {
      const std::string label = account_ + " (" + service_name_ + ")";
      Attributes attributes(service_name_, account_);
      ok = secret_service_store_sync(ref.service, schema(), attributes.table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                     value, nullptr, &error);
    }
    secret_value_unref(value);
    if (!ok) return fail(describe(error));
    return {};
  }

  Result<std::optional<std::string>> get_secret() override {
    ServiceRef ref;
    ItemList found;
    TALVEX_TRY(search(ref, found, true));
    if (found.size() == 0) return std::optional<std::string>();
    SecretValue* value = secret_item_get_secret(found.first());
    if (!value) {
      GError* error = nullptr;
      if (!secret_item_load_secret_sync(found.first(), nullptr, &error)) return fail(describe(error));
      value = secret_item_get_secret(found.first());
      if (!value) return fail(secret_error::platform_failure("the service returned no secret"));
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string out(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(out));
  }

  Result<bool> delete_secret() override {
    ServiceRef ref;
    ItemList found;
    TALVEX_TRY(search(ref, found, false));
    if (found.size() == 0) return false;
    GError* error = nullptr;
    if (!secret_item_delete_sync(found.first(), nullptr, &error)) return fail(describe(error));
    return true;
  }

 private:
  // Connects and finds the matching items; fails on two or more.
  Status search(ServiceRef& ref, ItemList& found, bool load_secrets) {
    GError* error = nullptr;
    ref.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!ref.service) return fail(describe(error));
    Attributes attributes(service_name_, account_);
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                      (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    found.items = secret_service_search_sync(ref.service, schema(), attributes.table, flags, nullptr, &error);
    if (error) return fail(describe(error));
    if (found.size() > 1) {
      std::string paths;
      for (GList* l = found.items; l; l = l->next) {
        if (!paths.empty()) paths += ", ";
        paths += g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data));
      }
      return fail(secret_error::ambiguous(found.size(), paths));
    }
    return {};
  }

  std::string service_name_;
  std::string account_;
};

class SecretServiceStore final : public SecretStore {
 public:
  Result<std::unique_ptr<SecretEntry>> entry(std::string_view service, std::string_view account) override {
    TALVEX_TRY(check_entry_attributes(service, account));
    return std::unique_ptr<SecretEntry>(std::make_unique<SecretServiceEntry>(std::string(service), std::string(account)));
  }
};

}  // namespace

std::shared_ptr<SecretStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace talvex::platform
