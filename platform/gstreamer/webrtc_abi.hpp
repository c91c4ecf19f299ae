#pragma once
// The few names of GStreamer's WebRTC library (libgstwebrtc-1.0, of gstreamer1.0-plugins-bad)
// that the data channels use, declared here as GStreamer 1.22 defines them in
// <gst/webrtc/rtcsessiondescription.h>, <gst/webrtc/datachannel.h> and
// <gst/webrtc/webrtc_enums.h>: their -dev package brings some 210 others with it. The library is
// opened by its runtime name on first use (gst_peer.cpp); gstreamer_peer_test round-trips a
// description through webrtcbin with these declarations, so a layout that moved fails there.

#include <gst/gst.h>
#include <gst/sdp/sdp.h>

extern "C" {

typedef enum {
  GST_WEBRTC_SDP_TYPE_OFFER = 1,
  GST_WEBRTC_SDP_TYPE_PRANSWER,
  GST_WEBRTC_SDP_TYPE_ANSWER,
  GST_WEBRTC_SDP_TYPE_ROLLBACK,
} GstWebRTCSDPType;

struct GstWebRTCSessionDescription {
  GstWebRTCSDPType type;
  GstSDPMessage* sdp;
};

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

// Takes ownership of `sdp`.
GstWebRTCSessionDescription* gst_webrtc_session_description_new(GstWebRTCSDPType type, GstSDPMessage* sdp);
void gst_webrtc_session_description_free(GstWebRTCSessionDescription* desc);
GType gst_webrtc_session_description_get_type(void);

gboolean gst_webrtc_data_channel_send_data_full(GstWebRTCDataChannel* channel, GBytes* data, GError** error);
gboolean gst_webrtc_data_channel_send_string_full(GstWebRTCDataChannel* channel, const gchar* str, GError** error);

}  // extern "C"

namespace quorvin::platform::gstreamer {

// Enumerations read from or written to webrtcbin's properties (GStreamer 1.22 values).
inline constexpr int bundle_policy_max_bundle = 3;  // GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE
enum class ConnectionState { fresh = 0, connecting, connected, disconnected, failed, closed };  // GstWebRTCPeerConnectionState
inline constexpr int ice_gathering_complete = 2;  // GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE
inline constexpr int data_channel_open = 2;       // GST_WEBRTC_DATA_CHANNEL_STATE_OPEN

}  // namespace quorvin::platform::gstreamer
