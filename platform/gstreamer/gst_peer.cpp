/*
 * Runs data-channel-only peer connections on GStreamer's webrtcbin. GstFactory builds and starts a
 * pipeline around one webrtcbin; GstConnection and GstChannel turn its signals into the owner's
 * events. Signals can arrive on other threads, so both classes share a mutex-guarded State with
 * their handlers. A remote description must pass check_remote, which yields the expected
 * fingerprints. Once the transport connects, a job compares them with the peer's certificate, and
 * only a match releases "connected", new channels and channel events. close() silences the
 * handlers first and then has a job stop the pipeline.
 */
#include "platform/gstreamer/gst_peer.hpp"

#include <atomic>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>

#include "platform/glib_handles.hpp"
#include "platform/gstreamer/dtls_fingerprint.hpp"
#include "platform/gstreamer/peer_network.hpp"
#include "platform/gstreamer/webrtc_abi.hpp"
#include "platform/runtime.hpp"
#include "platform/shared_library.hpp"

namespace quorvin::platform::gstreamer {
namespace {

using glib::ErrorSlot;
using glib::GBytesPtr;
using glib::GCharPtr;
using glib::GErrorPtr;
using glib::HandleDeleter;
using glib::ObjectRef;
using ElementRef = ObjectRef<GstElement>;
using GstStructurePtr = std::unique_ptr<GstStructure, HandleDeleter<GstStructure, gst_structure_free>>;

/// The promise a signal answers through; its change function drops the one reference.
void unref_promise(GstPromise* promise) { gst_promise_unref(promise); }
using GstPromisePtr = std::unique_ptr<GstPromise, HandleDeleter<GstPromise, unref_promise>>;

// libgstsdp and libgstwebrtc are opened on first use (platform/shared_library.hpp); libgstreamer
// itself is linked, WebKit maps it before main anyway.
struct Api {
  // Each pointer takes its type from the header's declaration, so calls through it are
  // type-checked like direct ones. All are null until api() binds them.
  decltype(&::gst_sdp_message_new) sdp_message_new = nullptr;
  decltype(&::gst_sdp_message_free) sdp_message_free = nullptr;
  decltype(&::gst_sdp_message_parse_buffer) sdp_message_parse_buffer = nullptr;
  decltype(&::gst_sdp_message_as_text) sdp_message_as_text = nullptr;
  decltype(&::gst_sdp_message_medias_len) sdp_message_medias_len = nullptr;
  decltype(&::gst_sdp_message_get_media) sdp_message_get_media = nullptr;
  decltype(&::gst_sdp_message_get_attribute_val_n) sdp_message_get_attribute_val_n = nullptr;
  decltype(&::gst_sdp_media_get_media) sdp_media_get_media = nullptr;
  decltype(&::gst_sdp_media_get_proto) sdp_media_get_proto = nullptr;
  decltype(&::gst_sdp_media_formats_len) sdp_media_formats_len = nullptr;
  decltype(&::gst_sdp_media_get_format) sdp_media_get_format = nullptr;
  decltype(&::gst_sdp_media_get_attribute_val) sdp_media_get_attribute_val = nullptr;
  decltype(&::gst_sdp_media_get_attribute_val_n) sdp_media_get_attribute_val_n = nullptr;
  decltype(&::gst_webrtc_session_description_new) description_new = nullptr;
  decltype(&::gst_webrtc_session_description_free) description_free = nullptr;
  decltype(&::gst_webrtc_data_channel_send_data_full) send_data = nullptr;
  decltype(&::gst_webrtc_data_channel_send_string_full) send_string = nullptr;
};

// The static makes loading happen once, even with concurrent first callers, and keeps the outcome:
// after a failure each later call returns the same error without trying again.
const Result<Api>& api() {
  static const Result<Api> loaded = []() -> Result<Api> {
    ErrorSlot error;
    if (!gst_init_check(nullptr, nullptr, error.out()))
      return make_error(std::string("GStreamer did not start: ") + (error ? error.message() : "unknown error"));
    Api api;
    auto sdp = SharedLibrary::open("libgstsdp-1.0.so.0");
    if (!sdp) return sdp.error();
    sdp->bind(api.sdp_message_new, "gst_sdp_message_new");
    sdp->bind(api.sdp_message_free, "gst_sdp_message_free");
    sdp->bind(api.sdp_message_parse_buffer, "gst_sdp_message_parse_buffer");
    sdp->bind(api.sdp_message_as_text, "gst_sdp_message_as_text");
    sdp->bind(api.sdp_message_medias_len, "gst_sdp_message_medias_len");
    sdp->bind(api.sdp_message_get_media, "gst_sdp_message_get_media");
    sdp->bind(api.sdp_message_get_attribute_val_n, "gst_sdp_message_get_attribute_val_n");
    sdp->bind(api.sdp_media_get_media, "gst_sdp_media_get_media");
    sdp->bind(api.sdp_media_get_proto, "gst_sdp_media_get_proto");
    sdp->bind(api.sdp_media_formats_len, "gst_sdp_media_formats_len");
    sdp->bind(api.sdp_media_get_format, "gst_sdp_media_get_format");
    sdp->bind(api.sdp_media_get_attribute_val, "gst_sdp_media_get_attribute_val");
    sdp->bind(api.sdp_media_get_attribute_val_n, "gst_sdp_media_get_attribute_val_n");
    if (auto bound = sdp->complete(); !bound) return bound.error();
    auto webrtc = SharedLibrary::open("libgstwebrtc-1.0.so.0");
    if (!webrtc) return webrtc.error();
    webrtc->bind(api.description_new, "gst_webrtc_session_description_new");
    webrtc->bind(api.description_free, "gst_webrtc_session_description_free");
    webrtc->bind(api.send_data, "gst_webrtc_data_channel_send_data_full");
    webrtc->bind(api.send_string, "gst_webrtc_data_channel_send_string_full");
    if (auto bound = webrtc->complete(); !bound) return bound.error();
    return api;
  }();
  return loaded;
}

// Call this only after api() has succeeded. Connections and channels rely on GstFactory::create
// having checked that through available().
const Api& gst() { return api().value(); }

// Takes ownership of `error` and frees it; a null error or one without text gives `fallback`.
std::string take_error(GError* error, const char* fallback) {
  GErrorPtr owned(error);
  return owned && owned->message ? owned->message : fallback;
}

// Owns a parsed message until release() hands it on, after which the destructor has nothing to
// free.
struct SdpMessage {
  GstSDPMessage* message = nullptr;
  ~SdpMessage() {
    if (message) gst().sdp_message_free(message);
  }
  GstSDPMessage* release() { return std::exchange(message, nullptr); }
};

// When parsing fails, `out` still owns the allocated message, so the caller's SdpMessage frees it
// on the way out.
Result<void> parse_sdp(const std::string& text, SdpMessage& out) {
  if (gst().sdp_message_new(&out.message) != GST_SDP_OK) return make_error("OperationError: out of memory");
  if (gst().sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()), guint(text.size()), out.message) !=
      GST_SDP_OK)
    return make_error("OperationError: the session description does not parse");
  return {};
}

// The one shape accepted from the other side: a data channel and nothing else. webrtcbin takes
// whatever it is handed (and crashes on nothing at all), and the text came through the service.
// Gives the DTLS fingerprints the certificate must match: the media's own, else the session's.
Result<std::vector<DtlsFingerprint>> check_remote(const GstSDPMessage* message) {
  const auto& sdp = gst();
  const char* refused = "OperationError: the session description must hold exactly one data channel "
                        "(m=application, UDP/DTLS/SCTP webrtc-datachannel) with a DTLS fingerprint";
  // Tested before media 0 is fetched, so a description without any media is refused here.
  if (sdp.sdp_message_medias_len(message) != 1) return make_error(refused);
  const GstSDPMedia* media = sdp.sdp_message_get_media(message, 0);
  if (!media) return make_error(refused);
  const char* kind = sdp.sdp_media_get_media(media);
  const char* proto = sdp.sdp_media_get_proto(media);
  if (!kind || std::strcmp(kind, "application") != 0 || !proto) return make_error(refused);
  std::string_view protocol(proto);
  // Both spellings of the protocol are accepted; any other, including a plain UDP or TCP one, is
  // refused.
  if (protocol != "UDP/DTLS/SCTP" && protocol != "DTLS/SCTP") return make_error(refused);
  if (sdp.sdp_media_formats_len(media) != 1) return make_error(refused);
  const char* format = sdp.sdp_media_get_format(media, 0);
  if (!format || std::strcmp(format, "webrtc-datachannel") != 0) return make_error(refused);
  std::vector<DtlsFingerprint> fingerprints;
  // The first pass reads the media's attributes, the second the session's, and the second runs
  // only when the first found none. With two fingerprints on the media and one on the session, the
  // result holds the media's two. A single malformed or unsupported value refuses the whole
  // description, even next to a good one.
  for (bool session : {false, true}) {
    for (guint n = 0;; ++n) {
      const char* value = session ? sdp.sdp_message_get_attribute_val_n(message, "fingerprint", n)
                                  : sdp.sdp_media_get_attribute_val_n(media, "fingerprint", n);
      if (!value) break;
      auto parsed = parse_dtls_fingerprint(value);
      if (!parsed) return parsed.error();
      fingerprints.push_back(std::move(*parsed));
    }
    if (!fingerprints.empty()) break;
  }
  if (fingerprints.empty()) return make_error(refused);
  return fingerprints;
}

// The position in the result is the media line index, so a media without a mid still takes a
// place, as "". The candidate handler looks mids up by that index.
std::vector<std::string> mids_of(const GstSDPMessage* message) {
  std::vector<std::string> mids;
  for (guint i = 0; i < gst().sdp_message_medias_len(message); ++i) {
    const char* mid = gst().sdp_media_get_attribute_val(gst().sdp_message_get_media(message, i), "mid");
    mids.emplace_back(mid ? mid : "");
  }
  return mids;
}

// Signal handlers get a pointer to a shared_ptr kept on the object itself, released when the
// object is finalised, so a handler running on a streaming thread never sees it freed.
template <class T>
std::shared_ptr<T>* attach_state(gpointer object, std::shared_ptr<T> state) {
  // The holder is a second owner of the state, so the state lives as long as the GObject even when
  // the C++ wrapper is gone. Attach only once per object: setting the same key again would delete
  // the first holder while handlers still point to it.
  auto* holder = new std::shared_ptr<T>(std::move(state));
  g_object_set_data_full(G_OBJECT(object), "quorvin-peer-state", holder,
                         [](gpointer data) { delete static_cast<std::shared_ptr<T>*>(data); });
  return holder;
}

template <class T>
T& state_of(gpointer data) {
  // `data` is the holder from attach_state: one dereference reaches the shared_ptr, the second the
  // state itself.
  return **static_cast<std::shared_ptr<T>*>(data);
}

// Wraps one webrtcbin data channel. Its events pass through State::deliver, which runs them,
// queues them or drops them depending on whether the owner has set handlers, the gate is open and
// the channel is detached.
class GstChannel final : public PeerChannel {
 public:
  struct State {
    std::mutex mutex;  // held while an event is delivered, so events keep their order
    ChannelEvents events;
    bool has_events = false;
    bool detached = false;
    // Closed until the connection has checked the other side's certificate: an "open" or a
    // message before that could come from whoever sits on the path.
    bool gated = true;
    // Events that came too early, oldest first. They wait for both set_events and open_gate, in
    // whichever order these come.
    std::deque<std::function<void(ChannelEvents&)>> held;

    // The owner's callback runs with the mutex held, and the mutex is not recursive: a callback
    // must not call set_events, open_gate or detach on its own channel.
    void deliver(std::function<void(ChannelEvents&)> call) {
      std::lock_guard lock(mutex);
      if (detached) return;
      if (!has_events || gated) {
        held.push_back(std::move(call));
        return;
      }
      call(events);
    }

    // The caller holds the mutex, so an event arriving meanwhile waits in deliver and cannot
    // overtake the queued ones. With "open" and two messages held, the owner gets "open" and then
    // the messages in arrival order.
    void flush() {
      while (has_events && !gated && !held.empty()) {
        // Taken off the queue before it runs, so no event is delivered twice.
        auto call = std::move(held.front());
        held.pop_front();
        call(events);
      }
    }
  };

  explicit GstChannel(ObjectRef<GObject> channel) : m_channel(std::move(channel)), m_state(std::make_shared<State>()) {
    gchar* label = nullptr;
    gboolean ordered = TRUE;
    // g_object_get returns a copy of the label, which owned_label frees; label and order are read
    // once here and kept.
    g_object_get(m_channel.get(), "label", &label, "ordered", &ordered, nullptr);
    GCharPtr owned_label(label);
    m_label = owned_label ? owned_label.get() : "";
    m_ordered = ordered;
    // All five handlers below get this same pointer as their data, which lets detach() disconnect
    // them with one call.
    auto* holder = attach_state(m_channel.get(), m_state);
    g_signal_connect(m_channel.get(), "on-open", G_CALLBACK(+[](GObject*, gpointer data) {
                       state_of<State>(data).deliver([](ChannelEvents& e) {
                         if (e.open) e.open();
                       });
                     }),
                     holder);
    g_signal_connect(m_channel.get(), "on-close", G_CALLBACK(+[](GObject*, gpointer data) {
                       state_of<State>(data).deliver([](ChannelEvents& e) {
                         if (e.closed) e.closed();
                       });
                     }),
                     holder);
    g_signal_connect(m_channel.get(), "on-error", G_CALLBACK(+[](GObject*, GError* error, gpointer data) {
                       // The text is copied because the GError belongs to the signal and the
                       // delivery may be queued until after the handler returns.
                       std::string text = error && error->message ? error->message : "data channel error";
                       state_of<State>(data).deliver([text](ChannelEvents& e) {
                         if (e.error) e.error(text);
                       });
                     }),
                     holder);
    g_signal_connect(m_channel.get(), "on-message-data", G_CALLBACK(+[](GObject*, GBytes* bytes, gpointer data) {
                       PeerMessage message;
                       if (bytes) {
                         gsize size = 0;
                         auto* start = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
                         // Copied for the same reason as the error text. Null bytes leave an empty
                         // message, which is still delivered.
                         message.data.assign(start, start + size);
                       }
                       // The lambda is mutable so that the payload can be moved out to the owner.
                       // That empties it, which is fine because each delivery runs at most once.
                       state_of<State>(data).deliver([message = std::move(message)](ChannelEvents& e) mutable {
                         if (e.message) e.message(std::move(message));
                       });
                     }),
                     holder);
    g_signal_connect(m_channel.get(), "on-message-string", G_CALLBACK(+[](GObject*, gchar* text, gpointer data) {
                       PeerMessage message;
                       message.text = true;
                       // strlen leaves the terminating zero out of the message.
                       if (text) message.data.assign(text, text + std::strlen(text));
                       state_of<State>(data).deliver([message = std::move(message)](ChannelEvents& e) mutable {
                         if (e.message) e.message(std::move(message));
                       });
                     }),
                     holder);
    m_holder = holder;
  }

  ~GstChannel() override { detach(); }

  const std::string& label() const override { return m_label; }
  bool ordered() const override { return m_ordered; }
  // Asks the channel each time and keeps no copy, so the answer can change right after it is
  // given; send and send_text still handle an error from the send itself.
  bool is_open() const override {
    int state = 0;
    g_object_get(m_channel.get(), "ready-state", &state, nullptr);
    return state == data_channel_open;
  }

  void set_events(ChannelEvents events) override {
    std::lock_guard lock(m_state->mutex);
    m_state->events = std::move(events);
    // Tracked apart from the callbacks, because an owner may leave some of them empty. Events for
    // an empty callback are then dropped, not held.
    m_state->has_events = true;
    m_state->flush();
  }

  /// Lets the held events and all later ones through (the other side is authenticated).
  void open_gate() {
    // Called only once the certificate check has passed. A channel without handlers keeps queueing
    // after this until set_events is called.
    std::lock_guard lock(m_state->mutex);
    m_state->gated = false;
    m_state->flush();
  }

  Result<void> send(Bytes data) override {
    if (!is_open()) return make_error("InvalidStateError: the data channel is not open");
    // g_bytes_new copies the data, so the caller's buffer is free to go once this returns.
    GBytesPtr bytes(g_bytes_new(data.data(), data.size()));
    GError* error = nullptr;
    gboolean sent = gst().send_data(reinterpret_cast<GstWebRTCDataChannel*>(m_channel.get()), bytes.get(), &error);
    if (!sent) return make_error("OperationError: " + take_error(error, "the message was not sent"));
    return {};
  }

  Result<void> send_text(std::string text) override {
    if (!is_open()) return make_error("InvalidStateError: the data channel is not open");
    GError* error = nullptr;
    if (!gst().send_string(reinterpret_cast<GstWebRTCDataChannel*>(m_channel.get()), text.c_str(), &error))
      return make_error("OperationError: " + take_error(error, "the message was not sent"));
    return {};
  }

  // Only asks the channel to close; the owner learns of the result through the on-close handler,
  // unless detach() came first.
  void close() override { g_signal_emit_by_name(m_channel.get(), "close"); }

  /// No event reaches the owner after this returns.
  void detach() {
    {
      // Taking the mutex waits for a callback that is running on another thread. A handler that
      // starts later finds `detached` set and does nothing.
      std::lock_guard lock(m_state->mutex);
      m_state->detached = true;
      m_state->events = {};
      m_state->held.clear();
    }
    // Done outside the lock, as the flag already silences the handlers. Clearing m_holder makes a
    // second detach(), such as the destructor's, skip the disconnect.
    if (m_holder) g_signal_handlers_disconnect_by_data(m_channel.get(), m_holder);
    m_holder = nullptr;
  }

 private:
  ObjectRef<GObject> m_channel;
  std::shared_ptr<State> m_state;
  gpointer m_holder = nullptr;
  std::string m_label;
  bool m_ordered = true;
};

// Drives one webrtcbin inside its own pipeline. Handlers copy the callbacks out of State under the
// mutex and call them after unlocking, so a callback may call back into the connection.
class GstConnection final : public PeerConnection {
 public:
  struct State {
    std::mutex mutex;
    // Set by close() and also by a failed certificate check, whereas m_closed is set by close()
    // alone. After a failed check close() therefore still runs and releases the pipeline.
    bool closed = false;
    PeerEvents events;
    // From the local description, indexed by media line; the candidate handler uses them to fill
    // in each candidate's mid.
    std::vector<std::string> mids;
    // Ensures the end-of-candidates event is sent at most once.
    bool gathered = false;
    // The last value seen, used to ignore repeated notifications and to tell after the check
    // whether the connection is still up.
    int connection_state = 0;
    // Weak, so that the connection does not keep alive a channel its owner has dropped.
    std::vector<std::weak_ptr<GstChannel>> channels;
    // Not owned; alive while `closed` is false (close() stops and releases them after setting it).
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    // The other side's certificate is checked against its description once DTLS is up; until
    // it passed, "connected" and the channels (and so their "open" and messages) are held.
    std::vector<DtlsFingerprint> remote_fingerprints;
    // Moves from waiting to running at the first "connected", and to passed on a match. A failed
    // check leaves it at running and sets `closed` instead.
    enum class Check { waiting, running, passed } check = Check::waiting;
    // Channels the other side opened before the check passed. Held strongly because no owner knows
    // them yet; the entries in `channels` alone would let them die.
    std::vector<std::shared_ptr<GstChannel>> unannounced;

    PeerEvents current() {
      std::lock_guard lock(mutex);
      return closed ? PeerEvents{} : events;
    }
  };

  GstConnection(ElementRef pipeline, GstElement* webrtc, PeerEvents events)
      : m_pipeline(std::move(pipeline)), m_webrtc(webrtc), m_state(std::make_shared<State>()) {
    m_state->events = std::move(events);
    m_state->pipeline = m_pipeline.get();
    m_state->webrtc = webrtc;
    // The holder ties the state to the webrtcbin element, so handlers can still use it while the
    // pipeline is being stopped after this object is gone.
    auto* holder = attach_state(m_webrtc, m_state);
    m_holder = holder;
    g_signal_connect(m_webrtc, "on-ice-candidate",
                     G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
                       auto& state = state_of<State>(data);
                       IceCandidate found;
                       std::string_view line = candidate ? candidate : "";
                       // Some candidates may come as an SDP attribute line: "a=candidate:1 …"
                       // becomes "candidate:1 …", and text without the prefix stays as it is.
                       if (line.rfind("a=", 0) == 0) line.remove_prefix(2);
                       found.candidate = std::string(line);
                       found.mline_index = mline;
                       PeerEvents events;
                       {
                         std::lock_guard lock(state.mutex);
                         if (state.closed) return;
                         events = state.events;
                         // An index beyond the stored mids leaves the field at its default; the
                         // media line index still identifies the media.
                         if (mline < state.mids.size()) found.mid = state.mids[mline];
                       }
                       if (events.candidate) events.candidate(std::move(found));
                     }),
                     holder);
    g_signal_connect(m_webrtc, "notify::ice-gathering-state",
                     G_CALLBACK(+[](GObject* element, GParamSpec*, gpointer data) {
                       int gathering = 0;
                       g_object_get(element, "ice-gathering-state", &gathering, nullptr);
                       if (gathering != ice_gathering_complete) return;
                       auto& state = state_of<State>(data);
                       PeerEvents events;
                       {
                         std::lock_guard lock(state.mutex);
                         if (state.closed || state.gathered) return;
                         state.gathered = true;
                         events = state.events;
                       }
                       // An empty optional tells the owner that no more candidates will follow.
                       if (events.candidate) events.candidate(std::nullopt);
                     }),
                     holder);
    g_signal_connect(m_webrtc, "notify::connection-state",
                     G_CALLBACK(+[](GObject* element, GParamSpec*, gpointer data) {
                       int value = 0;
                       g_object_get(element, "connection-state", &value, nullptr);
                       auto& state = state_of<State>(data);
                       PeerEvents events;
                       bool check = false;
                       ElementRef pipeline;
                       ElementRef webrtc;
                       {
                         std::lock_guard lock(state.mutex);
                         // Reading the property can give the same value for two notifications;
                         // only a change goes further.
                         if (state.closed || state.connection_state == value) return;
                         state.connection_state = value;
                         // The first "connected" starts the check and leaves `events` empty, so
                         // nothing is reported yet. Another "connected" while the check runs is
                         // swallowed too and starts no second job. States such as connecting or
                         // disconnected take the other branch and are reported at once.
                         if (value == int(ConnectionState::connected) && state.check != State::Check::passed) {
                           check = state.check == State::Check::waiting;
                           state.check = State::Check::running;
                           // Refs taken while `closed` is false, so the pipeline is still alive.
                           if (check) {
                             pipeline = ElementRef::adopt(GST_ELEMENT(gst_object_ref(state.pipeline)));
                             webrtc = ElementRef::adopt(GST_ELEMENT(gst_object_ref(state.webrtc)));
                           }
                         } else {
                           events = state.events;
                         }
                       }
                       // Off the streaming thread: reading webrtcbin's properties takes its lock.
                       if (check)
                         start_certificate_check(*static_cast<std::shared_ptr<State>*>(data), std::move(pipeline),
                                                 std::move(webrtc));
                       // The cast relies on PeerState having the same numbers as webrtcbin's
                       // connection state.
                       if (events.state) events.state(PeerState(value));
                     }),
                     holder);
    g_signal_connect(m_webrtc, "on-data-channel", G_CALLBACK(+[](GstElement*, GObject* channel, gpointer data) {
                       auto& state = state_of<State>(data);
                       // The signal only lends the channel for the duration of the call, so a
                       // reference is added first and then adopted.
                       auto wrapped = std::make_shared<GstChannel>(ObjectRef<GObject>::adopt(G_OBJECT(g_object_ref(channel))));
                       PeerEvents events;
                       {
                         std::lock_guard lock(state.mutex);
                         if (state.closed) return;
                         state.channels.push_back(wrapped);
                         // Read under the same lock that records the channel. The check's job also
                         // switches to passed under it, so a channel is either picked up by that
                         // job or handled right here, never missed.
                         if (state.check != State::Check::passed) {
                           state.unannounced.push_back(std::move(wrapped));
                           return;
                         }
                         events = state.events;
                       }
                       // Opening the gate before the owner has the channel loses nothing: events
                       // stay queued until set_events.
                       wrapped->open_gate();
                       if (events.channel) events.channel(std::move(wrapped));
                     }),
                     holder);
  }

  ~GstConnection() override { close(); }

  Result<std::shared_ptr<PeerChannel>> create_data_channel(const std::string& label, bool ordered) override {
    GstStructurePtr options(
        gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN, gboolean(ordered), nullptr));
    GObject* channel = nullptr;
    // The signal returns a reference the caller owns, so it is adopted without adding another.
    g_signal_emit_by_name(m_webrtc, "create-data-channel", label.c_str(), options.get(), &channel);
    if (!channel) return make_error("OperationError: the data channel was not created");
    auto wrapped = std::make_shared<GstChannel>(ObjectRef<GObject>::adopt(channel));
    bool passed = false;
    {
      // Recording the channel and reading the check's state under one lock closes the gap with the
      // certificate job, as in the on-data-channel handler. A channel made before the check passes
      // has its gate opened by the job.
      std::lock_guard lock(m_state->mutex);
      m_state->channels.push_back(wrapped);
      passed = m_state->check == State::Check::passed;
    }
    if (passed) wrapped->open_gate();
    return std::shared_ptr<PeerChannel>(wrapped);
  }

  void create_offer(SdpDone done) override { create_description("create-offer", "offer", std::move(done)); }
  void create_answer(SdpDone done) override { create_description("create-answer", "answer", std::move(done)); }

  void set_local_description(SdpType type, const std::string& sdp, PeerDone done) override {
    set_description("set-local-description", type, sdp, false, std::move(done));
  }
  void set_remote_description(SdpType type, const std::string& sdp, PeerDone done) override {
    set_description("set-remote-description", type, sdp, true, std::move(done));
  }

  Result<void> add_ice_candidate(const IceCandidate& candidate) override {
    if (m_closed) return make_error("InvalidStateError: the connection is closed");
    // A candidate whose address is refused is returned as an error and never reaches webrtcbin.
    if (auto taken = check_candidate_address(candidate.candidate); !taken) return taken.error();
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(candidate.mline_index), candidate.candidate.c_str());
    return {};
  }

  void close() override {
    // exchange lets exactly one caller through, so an explicit close() followed by the
    // destructor's does the work once.
    if (m_closed.exchange(true)) return;
    std::vector<std::weak_ptr<GstChannel>> channels;
    {
      // `closed` goes first: from here on handlers return early and the certificate job takes no
      // callbacks. A callback copied out just before this may still finish.
      std::lock_guard lock(m_state->mutex);
      m_state->closed = true;
      m_state->events = {};
      channels.swap(m_state->channels);
      m_state->unannounced.clear();
    }
    // m_holder is the data pointer of every handler connected in the constructor, so this removes
    // them all.
    g_signal_handlers_disconnect_by_data(m_webrtc, m_holder);
    // Done after the state's mutex is released, because detach() waits for a running channel
    // event, and that event's callback may itself need the mutex, for example in
    // create_data_channel.
    for (auto& weak : channels)
      if (auto channel = weak.lock()) channel->detach();
    // Stopping the pipeline joins its streaming threads: off the caller's thread.
    (void)spawn_blocking_job([pipeline = std::move(m_pipeline)]() mutable {
      // Released here, on the job's thread, once stopped.
      ElementRef stopping = std::move(pipeline);
      gst_element_set_state(stopping.get(), GST_STATE_NULL);
    });
  }

  // Reads the setting back from the ICE agent. None means that webrtcbin exposes no ICE object or
  // no inner agent to ask; true and false are the agent's actual value.
  std::optional<bool> upnp() {
    GObject* found = nullptr;
    g_object_get(m_webrtc, "ice-agent", &found, nullptr);
    auto ice = ObjectRef<GObject>::adopt(found);
    if (!ice) return std::nullopt;
    std::optional<bool> enabled;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice.get()), "agent")) {
      // Reset so that a read that sets nothing leaves null, not the pointer `ice` already owns,
      // which would then be released twice.
      found = nullptr;
      g_object_get(ice.get(), "agent", &found, nullptr);
      if (auto agent = ObjectRef<GObject>::adopt(found)) {
        gboolean upnp = TRUE;
        g_object_get(agent.get(), "upnp", &upnp, nullptr);
        enabled = bool(upnp);
      }
    }
    return enabled;
  }

 private:
  // What a promise's change function needs. create_description fills sdp_done and field,
  // set_description fills done; the promise owns it and deletes it when it is itself freed.
  struct Pending {
    SdpDone sdp_done;
    PeerDone done;
    const char* field = nullptr;
  };

  static void start_certificate_check(std::shared_ptr<State> state, ElementRef pipeline, ElementRef webrtc) {
    (void)spawn_blocking_job([state = std::move(state), pipeline = std::move(pipeline), webrtc = std::move(webrtc)]() mutable {
      check_remote_certificate(state, std::move(pipeline), std::move(webrtc));
    });
  }

  // Runs on a blocking job with refs on the pipeline and the element, released here.
  static void check_remote_certificate(const std::shared_ptr<State>& state, ElementRef pipeline, ElementRef webrtc) {
    std::vector<DtlsFingerprint> expected;
    {
      // Copied under the lock so that reading the certificate and hashing it do not block the
      // signal handlers.
      std::lock_guard lock(state->mutex);
      expected = state->remote_fingerprints;
    }
    std::string pem = remote_certificate(webrtc.get());
    // A missing certificate becomes an error, which the test below treats just like a mismatch.
    auto matches = pem.empty() ? Result<bool>(make_error("no certificate came")) : certificate_matches(pem, expected);
    PeerEvents events;
    std::vector<std::shared_ptr<GstChannel>> channels, unannounced;
    bool passed = matches && *matches;
    bool connected = false;
    bool failed = false;
    {
      std::lock_guard lock(state->mutex);
      // When close() came first, `passed` may still be true, but the callbacks and both channel
      // lists stay empty, so nothing is reported and no gate is opened.
      if (!state->closed) {
        failed = !passed;
        events = state->events;
        for (auto& weak : state->channels)
          if (auto channel = weak.lock()) channels.push_back(std::move(channel));
        if (passed) {
          state->check = State::Check::passed;
          unannounced.swap(state->unannounced);
          // The connection may have dropped while the check ran; "connected" is then not reported,
          // as it would contradict the later state the owner already has.
          connected = state->connection_state == int(ConnectionState::connected);
        } else {
          // Silences the handlers before the failure is reported. `events` was copied above, so
          // the one "failed" below still gets out.
          state->closed = true;
          state->events = {};
          state->channels.clear();
          state->unannounced.clear();
        }
      }
    }
    if (passed) {
      // The order matters to the owner: first "connected", then the held events of channels it
      // already has, then the channels the other side opened. The last group is in `channels` too,
      // so its gates are open by the time it is announced.
      if (connected && events.state) events.state(PeerState::connected);
      for (auto& channel : channels) channel->open_gate();
      for (auto& channel : unannounced)
        if (events.channel) events.channel(std::move(channel));
    } else if (failed) {
      // An error in `matches` means the check could not be made, and its message is logged; a
      // plain false means a different certificate.
      std::cerr << "peer connection: the other side's DTLS certificate does not match its description ("
                << (matches ? "another certificate" : matches.message()) << ")\n";
      // Detached before "failed" is reported, so no channel event follows it.
      for (auto& channel : channels) channel->detach();
      if (events.state) events.state(PeerState::failed);
      // The page's close() still releases the pipeline; this ends the transport at once.
      gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    }
  }

  // The PEM certificate the other side presented in the DTLS handshake, or "".
  static std::string remote_certificate(GstElement* webrtc) {
    // The certificate is reached step by step: webrtcbin's SCTP transport, the DTLS transport
    // below it, then its PEM text. Each g_object_get returns a new reference, which is adopted; a
    // missing link gives "".
    GObject* found = nullptr;
    g_object_get(webrtc, "sctp-transport", &found, nullptr);
    auto sctp = ObjectRef<GObject>::adopt(found);
    if (!sctp) return {};
    found = nullptr;
    g_object_get(sctp.get(), "transport", &found, nullptr);
    auto dtls = ObjectRef<GObject>::adopt(found);
    if (!dtls) return {};
    gchar* text = nullptr;
    g_object_get(dtls.get(), "remote-certificate", &text, nullptr);
    GCharPtr pem(text);
    return pem ? std::string(pem.get()) : std::string();
  }

  static std::optional<std::string> reply_error(GstPromise* promise) {
    // Called from the promise's change function, so the result is already in and this does not
    // block. An interrupted or expired promise counts as a closed connection.
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return "the connection was closed";
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply && gst_structure_has_field(reply, "error")) {
      GError* error = nullptr;
      // gst_structure_get hands out a copy of the error, which take_error frees. A reply without
      // an "error" field, or no reply at all, means success.
      gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
      return take_error(error, "the description was refused");
    }
    return std::nullopt;
  }

  // Shared by offers and answers: emits `signal` and reads the description from the reply's
  // `field`. `done` is called here only when the connection is closed, otherwise from the
  // promise's change function, possibly on another thread.
  void create_description(const char* signal, const char* field, SdpDone done) {
    if (m_closed) return done(make_error("InvalidStateError: the connection is closed"));
    auto* pending = new Pending{std::move(done), {}, field};
    GstPromise* promise = gst_promise_new_with_change_func(
        +[](GstPromise* promise, gpointer data) {
          GstPromisePtr owned(promise);
          auto& pending = *static_cast<Pending*>(data);
          // Moved out before use so that it can run only once. `owned` was declared first and is
          // destroyed last, which keeps both `pending` and the borrowed reply valid to the end of
          // the function.
          auto done = std::exchange(pending.sdp_done, {});
          if (auto error = reply_error(promise)) {
            done(make_error("OperationError: " + *error));
          } else {
            const GstStructure* reply = gst_promise_get_reply(promise);
            const GValue* value = reply ? gst_structure_get_value(reply, pending.field) : nullptr;
            // The type is tested before the boxed pointer is read; a missing or differently typed
            // field ends in the error below.
            auto* description =
                value && G_VALUE_HOLDS_BOXED(value)
                    ? static_cast<const GstWebRTCSessionDescription*>(g_value_get_boxed(value))
                    : nullptr;
            if (!description || !description->sdp) {
              done(make_error("OperationError: no session description was made"));
            } else {
              GCharPtr text(gst().sdp_message_as_text(description->sdp));
              done(std::string(text ? text.get() : ""));
            }
          }
        },
        pending, +[](gpointer data) { delete static_cast<Pending*>(data); });
    g_signal_emit_by_name(m_webrtc, signal, nullptr, promise);
  }

  // Parses the text, stores what the handlers will need, and only then emits the signal. Text that
  // does not parse, or a remote description that check_remote refuses, ends in `done` with an
  // error and never reaches webrtcbin.
  void set_description(const char* signal, SdpType type, const std::string& text, bool remote, PeerDone done) {
    if (m_closed) return done(make_error("InvalidStateError: the connection is closed"));
    SdpMessage message;
    if (auto parsed = parse_sdp(text, message); !parsed) return done(parsed.error());
    if (remote) {
      auto fingerprints = check_remote(message.message);
      if (!fingerprints) return done(fingerprints.error());
      std::lock_guard lock(m_state->mutex);
      // Stored before webrtcbin sees the description, because the handshake can follow as soon as
      // it does and the check needs these values.
      m_state->remote_fingerprints = std::move(*fingerprints);
    } else {
      std::lock_guard lock(m_state->mutex);
      // Likewise stored first: applying a local description starts gathering, and the first
      // candidates already look up their mid.
      m_state->mids = mids_of(message.message);
    }
    // The description takes over the parsed message through release() and frees it together with
    // itself once the signal has been emitted.
    std::unique_ptr<GstWebRTCSessionDescription, decltype(Api::description_free)> description(
        gst().description_new(type == SdpType::offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER,
                              message.release()),
        gst().description_free);
    auto* pending = new Pending{{}, std::move(done), nullptr};
    GstPromise* promise = gst_promise_new_with_change_func(
        +[](GstPromise* promise, gpointer data) {
          GstPromisePtr owned(promise);
          auto& pending = *static_cast<Pending*>(data);
          auto done = std::exchange(pending.done, {});
          if (auto error = reply_error(promise))
            done(make_error("OperationError: " + *error));
          else
            done({});
        },
        pending, +[](gpointer data) { delete static_cast<Pending*>(data); });
    g_signal_emit_by_name(m_webrtc, signal, description.get(), promise);
  }

  ElementRef m_pipeline;
  // Not to be used once close() has handed the pipeline to its job, since the element may be freed
  // at any time after that.
  GstElement* m_webrtc;  // owned by the pipeline
  std::shared_ptr<State> m_state;
  gpointer m_holder = nullptr;
  // Atomic because it is read without the state's mutex. Adding candidates and making or setting
  // descriptions test it before they touch m_webrtc.
  std::atomic<bool> m_closed{false};
};

// webrtcbin builds its transport from elements of these plugins, so finding webrtcbin alone does
// not prove that a connection can be made.
const char* const needed_plugins[] = {"webrtc", "nice", "dtls", "srtp", "sctp"};

class GstFactory final : public PeerFactory {
 public:
  explicit GstFactory(PeerOptions options) : m_options(std::move(options)) {}

  Result<void> available() override {
    // Tested before the plugins, because missing_plugins() lists every name when the libraries
    // fail to load and would hide the real reason.
    if (!api()) return api().error();
    auto missing = missing_plugins();
    if (missing.empty()) return {};
    std::string names;
    // With "nice" and "sctp" missing, the message ends in "nice, sctp".
    for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
    return make_error("NotSupportedError: GStreamer plugins missing: " + names);
  }

  // Everything is configured before the pipeline starts: bus handler, ICE agent, addresses and, in
  // GstConnection's constructor, the signal handlers. Nothing that happens after the start can
  // then be missed or use default settings.
  Result<std::shared_ptr<PeerConnection>> create(PeerEvents events) override {
    if (auto ready = available(); !ready) return ready.error();
    // Without given addresses libnice would gather on every interface: the local network's only.
    auto addresses = m_options.addresses.empty() ? gathering_addresses(local_interfaces()) : m_options.addresses;
    // Refused here because an agent left without addresses would fall back to all interfaces.
    if (addresses.empty()) return make_error("OperationError: no local network address to connect from");
    // Both come floating: sunk here, the element's reference then shared with the bin.
    auto pipeline = ElementRef::retain(gst_pipeline_new(nullptr));
    auto webrtc = ElementRef::retain(gst_element_factory_make("webrtcbin", nullptr));
    if (!pipeline || !webrtc) return make_error("NotSupportedError: webrtcbin is not available");
    // Nothing reads the bus; without this its messages would pile up for the connection's life.
    auto bus = ObjectRef<GstBus>::adopt(gst_pipeline_get_bus(GST_PIPELINE(pipeline.get())));
    gst_bus_set_sync_handler(
        bus.get(),
        +[](GstBus*, GstMessage* message, gpointer) {
          // Runs on whichever thread posted the message; errors are the only kind logged.
          if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            std::cerr << "peer connection: " << take_error(error, "pipeline error") << '\n';
          }
          return GST_BUS_DROP;
        },
        nullptr, nullptr);
    g_object_set(webrtc.get(), "bundle-policy", bundle_policy_max_bundle, nullptr);
    gst_bin_add(GST_BIN(pipeline.get()), webrtc.get());
    GObject* found = nullptr;
    g_object_get(webrtc.get(), "ice-agent", &found, nullptr);
    if (auto ice = ObjectRef<GObject>::adopt(found)) {
      // Direct candidates only: libnice would otherwise ask the router (UPnP) to open a port.
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice.get()), "agent")) {
        found = nullptr;
        g_object_get(ice.get(), "agent", &found, nullptr);
        if (auto agent = ObjectRef<GObject>::adopt(found)) g_object_set(agent.get(), "upnp", FALSE, nullptr);
      }
      for (const auto& address : addresses) {
        gboolean added = FALSE;
        g_signal_emit_by_name(ice.get(), "add-local-ip-address", address.c_str(), &added);
        // An address the agent rejects is only logged, and the remaining ones are still tried.
        if (!added) std::cerr << "peer connection: address not used: " << address << '\n';
      }
    }
    // Kept as a plain pointer because the reference moves into the connection on the next line,
    // which keeps the pipeline alive for the call after it.
    GstElement* running = pipeline.get();
    auto connection = std::make_shared<GstConnection>(std::move(pipeline), webrtc.get(), std::move(events));
    if (gst_element_set_state(running, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      // Explicit, so that the handlers are silenced and the pipeline stopped before the error is
      // returned; the destructor's own close() then does nothing.
      connection->close();
      return make_error("OperationError: the connection did not start");
    }
    return std::shared_ptr<PeerConnection>(connection);
  }

 private:
  PeerOptions m_options;
};

}  // namespace

std::vector<std::string> missing_plugins() {
  std::vector<std::string> missing;
  // Without the libraries the registry cannot be asked, so every plugin counts as missing.
  if (!api()) return {std::begin(needed_plugins), std::end(needed_plugins)};
  GstRegistry* registry = gst_registry_get();
  for (const char* name : needed_plugins) {
    // The lookup returns a reference or null; the temporary ObjectRef drops it right after the
    // test.
    if (!ObjectRef<GstPlugin>::adopt(gst_registry_find_plugin(registry, name))) missing.emplace_back(name);
  }
  return missing;
}

std::shared_ptr<PeerFactory> make_peer_factory(PeerOptions options) {
  return std::make_shared<GstFactory>(std::move(options));
}

std::optional<bool> upnp_enabled(PeerConnection& connection) {
  // Another implementation of PeerConnection gives a null cast and therefore none, the same answer
  // as an agent that cannot be asked.
  auto* gst_connection = dynamic_cast<GstConnection*>(&connection);
  return gst_connection ? gst_connection->upnp() : std::nullopt;
}

}  // namespace quorvin::platform::gstreamer
