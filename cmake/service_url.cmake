# The messaging service the interface talks to. Only a build with the test hooks may use plain
# http (the local stand-in, its default); every other build, whatever its type, names an https
# address or keeps the .invalid placeholder, as the update origin does: plain http, even to
# loopback, hands typed passwords to whoever listens on that port.

# quorvin_default_service_url(out hooks): the address a build takes when it names none.
function(quorvin_default_service_url out hooks)
  if(hooks)
    set(${out} "http://127.0.0.1:8787" PARENT_SCOPE)
  else()
    set(${out} "https://chat.quorvin.invalid" PARENT_SCOPE)
  endif()
endfunction()

# quorvin_check_service_url(url hooks): stops the configure for an address the build may not use.
function(quorvin_check_service_url url hooks)
  if(hooks)
    if(NOT url MATCHES "^https?://[^/@]+(/.*)?$")
      message(FATAL_ERROR "QUORVIN_SERVICE_URL must be an http or https address, not ${url}")
    endif()
  elseif(NOT url MATCHES "^https://[^/@]+(/.*)?$")
    message(FATAL_ERROR "a build without QUORVIN_TEST_HOOKS needs an https QUORVIN_SERVICE_URL, not ${url}")
  endif()
endfunction()
