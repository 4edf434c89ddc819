# The configuration values compiled into Config (src/core/app/config.h). A
# packager who runs their own services builds with their addresses; the user
# file ($XDG_CONFIG_HOME/tovali/config.json) can still override each one.
#
# An empty service address means the service is not set up in this build:
# the features that need it say so and send nothing. The shipped build sets
# up no service, because none exists for it.
#
# A build that compiles tests, benchmarks or fuzz targets pings only this
# machine: the resolver default applies to product-only builds, and such a
# build with any other ping target is refused below.

if(TOVALI_BUILD_TESTS OR TOVALI_BUILD_BENCH OR TOVALI_BUILD_FUZZ)
  set(tovali_ping_default "127.0.0.1")
  set(tovali_test_build 1)
else()
  set(tovali_ping_default "1.1.1.1")
  set(tovali_test_build 0)
endif()

set(TOVALI_AI_BACKEND_BASE_URL "" CACHE STRING
  "AI backend origin (https://, or http:// on loopback); empty: no AI service")
set(TOVALI_AI_TIMEOUT_SECS "40" CACHE STRING "Limit on one whole AI backend call, in seconds")
set(TOVALI_ACCOUNT_BASE_URL "" CACHE STRING
  "Account service base address without a trailing slash; empty: no account service")
set(TOVALI_ACCOUNT_PUBLISHABLE_KEY "" CACHE STRING "The account service's publishable key")
set(TOVALI_PRODUCT_SITE_URL "" CACHE STRING "The product's web site; empty: no site link")
set(TOVALI_SIGN_IN_URL "" CACHE STRING "The product's sign-in web page; empty: no site link")
set(TOVALI_PING_TARGET_ADDRESS "${tovali_ping_default}" CACHE STRING
  "IPv4 address the network ping test sends its packets to")
set(TOVALI_AVATAR_IMAGE_DOMAIN "googleusercontent.com" CACHE STRING
  "Domain whose subdomains serve account pictures (content policy only)")

set(tovali_config_values
  TOVALI_AI_BACKEND_BASE_URL TOVALI_ACCOUNT_BASE_URL TOVALI_ACCOUNT_PUBLISHABLE_KEY TOVALI_PRODUCT_SITE_URL
  TOVALI_SIGN_IN_URL TOVALI_PING_TARGET_ADDRESS TOVALI_AVATAR_IMAGE_DOMAIN)
foreach(name ${tovali_config_values})
  # They become C string literals; the full checks run on the values at
  # start-up (and in the tests), this only keeps the header well-formed.
  if("${${name}}" MATCHES "[\"\\\\\n]")
    message(FATAL_ERROR "${name} must not hold a quote, a backslash or a line break.")
  endif()
endforeach()
# The shape the start-up checks ask for, so a packager hears of a mistake
# when configuring and not from a program that starts on a refused value.
foreach(name TOVALI_AI_BACKEND_BASE_URL TOVALI_ACCOUNT_BASE_URL TOVALI_PRODUCT_SITE_URL TOVALI_SIGN_IN_URL)
  if(NOT "${${name}}" STREQUAL "" AND NOT "${${name}}" MATCHES "^https://[^/?#@]+"
     AND NOT "${${name}}" MATCHES "^http://(127\\.0\\.0\\.1|localhost|\\[::1\\])([:/?#]|$)")
    message(FATAL_ERROR "${name} must be empty or an absolute https:// address (http:// only on loopback).")
  endif()
endforeach()
if(NOT TOVALI_ACCOUNT_BASE_URL STREQUAL "" AND TOVALI_ACCOUNT_PUBLISHABLE_KEY STREQUAL "")
  message(FATAL_ERROR "TOVALI_ACCOUNT_PUBLISHABLE_KEY must be set with TOVALI_ACCOUNT_BASE_URL.")
endif()
if(NOT TOVALI_AI_TIMEOUT_SECS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "TOVALI_AI_TIMEOUT_SECS must be a whole number of seconds above 0.")
endif()
# kMaxAiTimeoutSecs in src/core/app/config.h; compared as text first, so a
# number too long for CMake's integers is refused too.
string(LENGTH "${TOVALI_AI_TIMEOUT_SECS}" tovali_timeout_digits)
if(tovali_timeout_digits GREATER 3 OR TOVALI_AI_TIMEOUT_SECS GREATER 600)
  message(FATAL_ERROR "TOVALI_AI_TIMEOUT_SECS must be at most 600 seconds.")
endif()
if((TOVALI_BUILD_TESTS OR TOVALI_BUILD_BENCH OR TOVALI_BUILD_FUZZ) AND NOT TOVALI_PING_TARGET_ADDRESS STREQUAL "127.0.0.1")
  message(FATAL_ERROR "A build with tests, benchmarks or fuzz targets pings only 127.0.0.1; "
    "TOVALI_PING_TARGET_ADDRESS is ${TOVALI_PING_TARGET_ADDRESS}. Build the product alone "
    "(TOVALI_BUILD_TESTS, TOVALI_BUILD_BENCH and TOVALI_BUILD_FUZZ OFF) to compile another ping target.")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/config_values.h.in ${CMAKE_BINARY_DIR}/src/core/app/config_values.h @ONLY)
