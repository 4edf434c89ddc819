#!/usr/bin/env bash
# Fails when a layer includes what lies above it or beside it:
#   util  <- platform interfaces <- core <- hosts
# core never sees GUI, socket or network-library headers, nor a platform
# implementation; platform never sees core or the hosts.
set -u
src=${1:-$(dirname "$0")/../src}
status=0

check() {  # check DIR PATTERN WHY
  local hits
  hits=$(grep -rnE --include='*.h' --include='*.cpp' "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($2)" "$src/$1" 2>/dev/null)
  if [ -n "$hits" ]; then
    printf '%s\n%s\n\n' "$3" "$hits"
    status=1
  fi
}

gui='gtk/|gdk/|glib|gio/|webkit|JavaScriptCore|libnotify|libayatana|X11/|xcb/|libsecret'
net='sys/socket\.h|netinet/|arpa/|netdb\.h|sys/un\.h|curl/|httplib\.h'

check util "core/|platform/|host/|$gui|$net" "src/util includes a header above the bottom layer:"
check core "platform/linux/|platform/fake/|host/|$gui|$net" "src/core includes a GUI, socket or platform-implementation header:"
check platform "core/|host/" "src/platform includes core or a host:"

[ $status -eq 0 ] && echo "layering: ok"
exit $status
