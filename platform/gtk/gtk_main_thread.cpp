#include "platform/gtk/gtk_main_thread.hpp"

#include <glib.h>

#include <exception>

#include "platform/app.hpp"
#include "platform/gtk/gtk_handles.hpp"

namespace quorvin::platform::gtk {
namespace {

gboolean run_posted(gpointer data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (const std::exception& error) {
    eprint(std::string("main-thread task failed: ") + error.what());
  } catch (...) {
    eprint("main-thread task failed");
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

MainThread::MainThread() : m_thread(std::this_thread::get_id()), m_shared(std::make_shared<Shared>()) {}

Result<void> MainThread::post(std::function<void()> closure) const {
  std::lock_guard lock(m_shared->mutex);
  if (m_shared->ended) return make_error(std::string(loop_ended_text));
  // An idle source of default priority, as g_main_context_invoke_full makes from another
  // thread. invoke_full itself is not used: it runs the function on the calling thread when
  // no loop holds the context (before run() and after it), and directly when called on the
  // main thread, where callers expect a later turn.
  GSourcePtr source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(source.get(), run_posted, new std::function<void()>(std::move(closure)), free_posted);
  g_source_attach(source.get(), g_main_context_default());
  return success();
}

Result<void> MainThread::run_or_post(std::function<void()> closure) const {
  if (is_current()) {
    closure();
    return success();
  }
  return post(std::move(closure));
}

void MainThread::end() const {
  std::lock_guard lock(m_shared->mutex);
  m_shared->ended = true;
  m_shared->changed.notify_all();
}

bool MainThread::ended() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->ended;
}

}  // namespace quorvin::platform::gtk
