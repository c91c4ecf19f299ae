#pragma once
// Owners for the UI process's ref-counted WebKit boxed types, beside the GLib ones of
// gtk_handles.hpp. (The web extension builds against another WebKit header and has none of these.)

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/gtk/gtk_handles.hpp"

namespace quorvin::platform::gtk {

using WebKitUserScriptPtr = std::unique_ptr<WebKitUserScript, HandleDeleter<WebKitUserScript, webkit_user_script_unref>>;
using WebKitFeatureListPtr =
    std::unique_ptr<WebKitFeatureList, HandleDeleter<WebKitFeatureList, webkit_feature_list_unref>>;
using WebKitApplicationInfoPtr =
    std::unique_ptr<WebKitApplicationInfo, HandleDeleter<WebKitApplicationInfo, webkit_application_info_unref>>;

}  // namespace quorvin::platform::gtk
