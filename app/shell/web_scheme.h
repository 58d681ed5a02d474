#pragma once
// The application's own scheme: serves the embedded front-end files, each
// with a strict content-security policy.

#include <webkit2/webkit2.h>

namespace wendrel::shell {

// No inline or remote script, no eval, no frames or plug-ins, nothing
// fetched from elsewhere; pictures only from the bundle or from data URLs
// (the file viewer shows every picture, SVG too, as a data URL in an img).
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self'; media-src 'self' blob:; frame-src 'none'; child-src 'none'; "
    "worker-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void register_web_scheme(WebKitWebContext* context);

// True when the embedded file set holds the page "index.html".
bool embedded_page_present();

}  // namespace wendrel::shell
