/*
 * Keeps secrets in the desktop's Secret Service by turning libsecret's blocking calls into calls
 * with a bounded wait. The public methods copy their arguments into a closure and hand it to
 * Worker::call, which queues it for a single thread and waits on a slot shared with that thread.
 * Inside the closures, find_items does the lookup for reading and deleting, and store_error sorts
 * a GError into a no-access or a failure error. The closures use the worker's schema by pointer,
 * which holds because the worker joins its thread before its members go away.
 */
#include "platform/libsecret/secret_service_store.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>

#include "platform/glib_handles.hpp"

namespace quorvin::platform {
namespace {

using glib::ErrorSlot;
using glib::GCharPtr;
using glib::GHashTablePtr;
using glib::GMainContextPtr;
using glib::GObjectListPtr;
using glib::HandleDeleter;
using glib::ObjectRef;

// secret_value_unref takes an untyped pointer; this wrapper gives the deleter a function typed for
// SecretValue.
void unref_secret_value(SecretValue* value) { secret_value_unref(value); }
using SecretValuePtr = std::unique_ptr<SecretValue, HandleDeleter<SecretValue, unref_secret_value>>;

// Separates a store that cannot be reached or opened from other failures. The domain is tested
// before the code because a code has meaning only within its domain: every G_IO_ERROR counts, of
// libsecret's own errors only the locked one, and of the D-Bus errors those listed below. The
// error must not be null.
bool is_no_access(const GError* error) {
  if (error->domain == G_IO_ERROR) return true;  // no bus, refused connection, cancelled
  if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_IS_LOCKED;
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        return true;
      default:
        return false;
    }
  }
  return false;
}

// Accepts null, which yields a plain failure with the text "unknown error"; is_no_access is
// reached only with a real error.
Error store_error(const GError* error) {
  std::string reason = error ? error->message : "unknown error";
  if (error) {
    // D-Bus adds the remote error name in front of the message; the message alone reads better.
    if (GCharPtr remote{g_dbus_error_get_remote_error(error)}) {
      // With the remote name "org.example.Failed", the message "GDBus.Error:org.example.Failed: no
      // such object" becomes "no such object". The prefix is removed only at position 0, so the
      // same text further inside a message stays.
      std::string prefix = std::string("GDBus.Error:") + remote.get() + ": ";
      if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
    }
  }
  return error && is_no_access(error) ? secure_storage_no_access(reason) : secure_storage_failure(reason);
}

Error locked_error() { return secure_storage_no_access("the keyring is locked and was not unlocked"); }

}  // namespace

// One thread that performs the blocking libsecret calls, one at a time, each with its own
// cancellable. Callers wait on their own slot with a time-out.
class SecretServiceStore::Worker {
 public:
  // The schema keeps only a pointer into schema_name, so that string must outlive the worker. The
  // store passes its own m_schema_name, which is declared before m_worker and therefore destroyed
  // after it.
  explicit Worker(const std::string& schema_name) {
    m_schema = SecretSchema{};
    m_schema.name = schema_name.c_str();
    m_schema.flags = SECRET_SCHEMA_NONE;
    m_schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    m_schema.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The entry with a null name ends the attribute list for libsecret.
    m_schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }

  // Cancels the running job and all waiting ones, then joins. The loop still runs the cancelled
  // jobs before it leaves, so each queued slot gets a result. The join must come after the lock is
  // released, because the loop needs m_mutex to finish its current job.
  ~Worker() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
      for (auto& job : m_queue) g_cancellable_cancel(job.cancellable.get());
      if (m_running) g_cancellable_cancel(m_running);
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  // The pointer stays valid for any job, since jobs run only on the thread that the destructor
  // joins.
  const SecretSchema* schema() const { return &m_schema; }

  // Runs body on the worker thread and returns its result, or a no-access error once timeout has
  // passed. The wait starts when the job is queued, so time spent behind earlier jobs counts too:
  // with 25000 ms allowed and 10000 ms of queueing, the body has 15000 ms left.
  template <class T>
  Result<T> call(std::chrono::milliseconds timeout, std::function<Result<T>(GCancellable*)> body) {
    struct Slot {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<Result<T>> result;
    };
    // Shared between the caller and the job, because the caller may time out and return while the
    // worker has yet to write its result. A slot on the caller's stack would be gone by then.
    auto slot = std::make_shared<Slot>();
    auto cancellable = ObjectRef<GCancellable>::adopt(g_cancellable_new());
    auto run = [slot, body = std::move(body)](GCancellable* c) {
      auto result = body(c);
      std::lock_guard lock(slot->mutex);
      slot->result.emplace(std::move(result));
      slot->done.notify_all();
    };
    {
      std::lock_guard lock(m_mutex);
      // Checked under the same lock that guards the push, so no job can enter the queue after the
      // destructor has set m_stop.
      if (m_stop) return secure_storage_no_access("the credential store is shutting down");
      // The thread starts with the first call; the check under m_mutex keeps two simultaneous
      // first callers from starting two threads.
      if (!m_thread.joinable()) m_thread = std::thread([this] { loop(); });
      m_queue.push_back(Job{std::move(run), cancellable});
    }
    m_wake.notify_one();

    std::unique_lock lock(slot->mutex);
    // The predicate handles spurious wake-ups and also a result that was stored before the wait
    // began. It is tested once more at the deadline, so a result that arrives just in time is
    // still returned.
    if (!slot->done.wait_for(lock, timeout, [&] { return slot->result.has_value(); })) {
      g_cancellable_cancel(cancellable.get());
      return secure_storage_no_access("the Secret Service did not answer within " + std::to_string(timeout.count()) +
                                      " ms (locked keyring or unanswered prompt)");
    }
    return std::move(*slot->result);
  }

 private:
  struct Job {
    std::function<void(GCancellable*)> run;
    ObjectRef<GCancellable> cancellable;
  };

  void loop() {
    // Signal subscriptions of the service proxy attach to this thread's context, not to the
    // application's main loop; it is drained after every call.
    GMainContextPtr context(g_main_context_new());
    // The context has to be the thread default before the first job runs, since GLib objects pick
    // up the default context of the thread that creates them. It is popped again before its
    // pointer releases it.
    g_main_context_push_thread_default(context.get());
    for (;;) {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      // Tests the queue and not m_stop: after a stop request the remaining jobs are still taken
      // one by one, and the thread ends only when none is left.
      if (m_queue.empty()) break;
      Job job = std::move(m_queue.front());
      m_queue.pop_front();
      // A borrowed pointer, set and cleared under m_mutex while job owns the cancellable. The
      // destructor reads it under the same mutex and so cannot meet a released object.
      m_running = job.cancellable.get();
      // The job runs without the lock, so that other callers can queue work and the destructor can
      // cancel this job meanwhile.
      lock.unlock();
      // A job whose caller already gave up is still run, cancelled: it finishes at once.
      job.run(job.cancellable.get());
      while (g_main_context_iteration(context.get(), FALSE)) {
      }
      lock.lock();
      m_running = nullptr;
    }
    g_main_context_pop_thread_default(context.get());
  }

  SecretSchema m_schema;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Job> m_queue;
  GCancellable* m_running = nullptr;
  bool m_stop = false;
  std::thread m_thread;
};

namespace {

// False when the default collection is missing or already unlocked; true when it was locked
// and has just been unlocked (the service may prompt); an error when it stays locked.
Result<bool> unlock_default_collection(SecretService* service, GCancellable* cancellable) {
  ErrorSlot error;
  auto collection = ObjectRef<SecretCollection>::adopt(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, error.out()));
  if (error) return store_error(error.get());
  // libsecret reports an alias without a collection as null without an error, so the error had to
  // be checked first.
  if (!collection || !secret_collection_get_locked(collection.get())) return false;
  // A one-element list on the stack is enough for the call; it borrows the collection and must not
  // be freed.
  GList objects{collection.get(), nullptr, nullptr};
  GList* found = nullptr;
  secret_service_unlock_sync(service, &objects, cancellable, &found, error.out());
  GObjectListPtr unlocked(found);
  bool done = unlocked != nullptr;
  if (error) return store_error(error.get());
  // No error but an empty list means that nothing was unlocked, for example after a dismissed
  // prompt.
  if (!done) return locked_error();
  return true;
}

// Found items for (service, user); with `load`, their secrets too. Locked items are offered
// for unlocking (the service may prompt); items that stay locked are reported as locked.
Result<std::vector<ObjectRef<SecretItem>>> find_items(const SecretSchema* schema, const std::string& service_name,
                                                      const std::string& user, bool load, GCancellable* cancellable) {
  // One slot serves several calls. GLib expects it to be empty on entry, which the return after
  // each failure ensures.
  ErrorSlot error;
  auto service =
      ObjectRef<SecretService>::adopt(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, error.out()));
  if (!service) return store_error(error.get());

  GHashTablePtr attributes(
      secret_attributes_build(schema, "service", service_name.c_str(), "user", user.c_str(), nullptr));
  if (!attributes) return secure_storage_failure("invalid attributes");
  // Without SECRET_SEARCH_ALL libsecret returns a single match, and remove would leave duplicates
  // behind.
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                              (load ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE));
  GObjectListPtr found(
      secret_service_search_sync(service.get(), schema, attributes.get(), flags, cancellable, error.out()));
  if (error) return store_error(error.get());
  if (!found) {
    // A locked keyring may hide its items from the search: "no entry" is only the answer
    // once the default collection is unlocked.
    auto unlocked = unlock_default_collection(service.get(), cancellable);
    if (!unlocked) return unlocked.error();
    if (*unlocked) {
      found.reset(secret_service_search_sync(service.get(), schema, attributes.get(), flags, cancellable, error.out()));
      if (error) return store_error(error.get());
    }
  }

  std::vector<ObjectRef<SecretItem>> items;
  for (GList* at = found.get(); at; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    // One locked match fails the whole lookup, even when others are readable, so callers never
    // work on a partial list.
    if (secret_item_get_locked(item)) return locked_error();
    // Takes a reference of its own, because the list gives up its references when this function
    // returns.
    items.push_back(ObjectRef<SecretItem>::retain(item));
  }
  return items;
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string schema_name, std::chrono::milliseconds timeout)
    : m_schema_name(std::move(schema_name)), m_timeout(timeout), m_worker(std::make_unique<Worker>(m_schema_name)) {}

SecretServiceStore::~SecretServiceStore() = default;

// No match gives an empty optional, not an error; with several matches the first one is used.
Result<std::optional<SecretBytes>> SecretServiceStore::get(std::string_view service, std::string_view user) {
  const auto* schema = m_worker->schema();
  return m_worker->call<std::optional<SecretBytes>>(
      m_timeout,
      [schema, service = std::string(service),
       user = std::string(user)](GCancellable* cancellable) -> Result<std::optional<SecretBytes>> {
        auto items = find_items(schema, service, user, true, cancellable);
        if (!items) return items.error();
        if (items->empty()) return std::optional<SecretBytes>();
        auto* item = items->front().get();
        SecretValuePtr value(secret_item_get_secret(item));
        // The search may return an item without its secret, so it is loaded explicitly and read
        // again before giving up.
        if (!value) {
          ErrorSlot error;
          if (!secret_item_load_secret_sync(item, cancellable, error.out())) return store_error(error.get());
          value.reset(secret_item_get_secret(item));
        }
        if (!value) return secure_storage_failure("the item's secret could not be read");
        gsize length = 0;
        // The data belongs to value, so the bytes are copied out before value is released.
        const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
        return std::optional<SecretBytes>(SecretBytes(data, data + length));
      });
}

// libsecret updates an existing item with the same attributes, so setting the same service and
// user again replaces the secret.
Result<void> SecretServiceStore::set(std::string_view service, std::string_view user,
                                     std::span<const std::uint8_t> secret) {
  const auto* schema = m_worker->schema();
  auto label = m_schema_name + ": " + std::string(user);
  return m_worker->call<void>(
      m_timeout,
      [schema, label, service = std::string(service), user = std::string(user),
       bytes = SecretBytes(secret.begin(), secret.end())](GCancellable* cancellable) mutable -> Result<void> {
        ErrorSlot error;
        auto proxy = ObjectRef<SecretService>::adopt(
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, error.out()));
        if (!proxy) {
          wipe(bytes);
          return store_error(error.get());
        }
        GHashTablePtr attributes(
            secret_attributes_build(schema, "service", service.c_str(), "user", user.c_str(), nullptr));
        const auto* text = reinterpret_cast<const gchar*>(bytes.data());
        // The content type follows the bytes: valid UTF-8 is stored as text, anything else as
        // binary. With an explicit length a zero byte also counts as invalid, so "a", 0, "b" is
        // stored as binary.
        bool is_text = g_utf8_validate(text, static_cast<gssize>(bytes.size()), nullptr);
        SecretValuePtr value(
            secret_value_new(text, static_cast<gssize>(bytes.size()), is_text ? "text/plain" : "application/octet-stream"));
        // secret_value_new has made its own copy, so this one can be wiped before the store call,
        // which may wait long for a prompt.
        wipe(bytes);
        if (!secret_service_store_sync(proxy.get(), schema, attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                       value.get(), cancellable, error.out()))
          return store_error(error.get());
        return success();
      });
}

// Deletes every match and answers whether there was one. The secrets are not loaded, as deletion
// does not need them.
Result<bool> SecretServiceStore::remove(std::string_view service, std::string_view user) {
  const auto* schema = m_worker->schema();
  return m_worker->call<bool>(
      m_timeout,
      [schema, service = std::string(service), user = std::string(user)](GCancellable* cancellable) -> Result<bool> {
        auto items = find_items(schema, service, user, false, cancellable);
        if (!items) return items.error();
        for (auto& item : *items) {
          ErrorSlot error;
          // The first failure ends the loop; items deleted before it stay deleted.
          if (!secret_item_delete_sync(item.get(), cancellable, error.out())) return store_error(error.get());
        }
        return !items->empty();
      });
}

}  // namespace quorvin::platform
