#!/usr/bin/env bash
# Fails when a layer includes what lies above it:
#   util <- platform <- core floor <- core subsystems <- core roof <- hosts
# The core floor is the plain records (core/records, lowest: they name
# nothing of core) and the shared state, settings and dispatcher (core/app); the roof (core/wiring) binds the commands,
# loads the saved state and builds the default services. Every other folder
# under core/ is a subsystem; subsystems may use each other.
# Besides the order: core never sees GUI, socket or network-library headers,
# nor a platform implementation.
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

# The layers, lowest first: "name|folders below src". A folder may include
# its own layer and those before it.
floor='core/records core/app'
roof='core/wiring'
subsystems=$(cd "$src" && for d in core/*/; do
  d=${d%/}
  case " $floor $roof " in *" $d "*) ;; *) printf '%s ' "$d" ;; esac
done)
layers=(
  "util|util"
  "platform|platform"
  "core records|core/records"
  "core floor|core/app"
  "core subsystem|$subsystems"
  "core roof|$roof"
  "host|host"
)

for ((i = 0; i < ${#layers[@]}; i++)); do
  name=${layers[i]%%|*}
  above=''
  for ((j = i + 1; j < ${#layers[@]}; j++)); do
    for d in ${layers[j]#*|}; do above+="${above:+|}$d/"; done
  done
  [ -n "$above" ] || continue
  for d in ${layers[i]#*|}; do
    check "$d" "$above" "src/$d ($name) includes a header of a layer above it:"
  done
done

gui='gtk/|gdk/|glib|gio/|webkit|JavaScriptCore|libnotify|libayatana|X11/|xcb/|libsecret'
net='sys/socket\.h|netinet/|arpa/|netdb\.h|sys/un\.h|curl/|httplib\.h'

check util "$gui|$net" "src/util includes a GUI or socket header:"
check core "platform/linux/|platform/fake/|$gui|$net" "src/core includes a GUI, socket or platform-implementation header:"

[ $status -eq 0 ] && echo "layering: ok"
exit $status
