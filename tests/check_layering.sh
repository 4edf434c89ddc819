#!/usr/bin/env bash
# Fails when a layer includes what lies above it:
#   util <- platform <- core floor <- core subsystems <- core roof <- hosts
# The core floor is the plain records (core/records, lowest: they name
# nothing of core) and the shared state, settings and dispatcher (core/app);
# the roof (core/wiring) builds the App, binds the commands and loads the
# saved state. Every other folder under core/ is a subsystem; subsystems may
# use each other. check_layering_calls.sh reads the same order in core's
# object files, where a call shows without an include. Besides the order:
# core never sees GUI, socket or network-library headers, nor a platform
# implementation (the hosts choose the Linux desktop's services or the
# Windows forms), and reaches the file system only through
# its seam (util/dir_fd.h, util/files.h, util/walk.h, platform/file_ops.h):
# a POSIX file header in core is refused outside the files named below with
# their reason, and so are any std::filesystem operation and the standard
# file streams.
# check_core_disk_symbols.sh reads the same seam in core's object files,
# where a spelling these patterns miss still shows.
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

# Inside File Shield the same holds one level down: the rooms scan/, hold/,
# vault/, watch/ and engines/ lie below the roof (the files of core/shield
# itself, which bind the commands and hand the watcher the vault). scan/ and
# hold/ are the lowest rooms and include no other; vault/ and watch/ use
# both and not each other; engines/ uses scan/ alone; no room includes the
# roof.
shield=core/shield
shield_roof="$shield/[^/\"]+\""
check "$shield/scan" "$shield/(hold|vault|watch|engines)/|$shield_roof" \
  "src/$shield/scan (a lowest File Shield room) includes another room or the shield's roof:"
check "$shield/hold" "$shield/(scan|vault|watch|engines)/|$shield_roof" \
  "src/$shield/hold (a lowest File Shield room) includes another room or the shield's roof:"
for room in vault watch; do
  others=$(printf '%s\n' vault watch engines | grep -vx "$room" | paste -sd'|')
  check "$shield/$room" "$shield/($others)/|$shield_roof" \
    "src/$shield/$room includes another File Shield room (only scan/ and hold/ lie below it) or the shield's roof:"
done
check "$shield/engines" "$shield/(hold|vault|watch)/|$shield_roof" \
  "src/$shield/engines includes another File Shield room (only scan/ lies below it) or the shield's roof:"

gui='gtk/|gdk/|glib|gio/|webkit|JavaScriptCore|libnotify|libayatana|X11/|xcb/|libsecret'
net='sys/socket\.h|netinet/|arpa/|netdb\.h|sys/un\.h|curl/|httplib\.h'

check util "$gui|$net" "src/util includes a GUI or socket header:"
check core "platform/linux/|platform/windows/|platform/fake/|$gui|$net" "src/core includes a GUI, socket or platform-implementation header:"

posix_files='sys/stat\.h|sys/types\.h|fcntl\.h|unistd\.h|dirent\.h|sys/file\.h|sys/mman\.h|sys/statvfs\.h|sys/vfs\.h|sys/xattr\.h|sys/sendfile\.h|ftw\.h|fts\.h|glob\.h|sys/inotify\.h|sys/fanotify\.h|linux/openat2\.h|linux/fs\.h'
# "file below src|why it keeps a POSIX file header"
posix_named=(
  "core/app/data_dir_lock.cpp|flock(2) on descriptors held for the life of the process: a lock, not a read or a write"
)
hits=$(grep -rnE --include='*.h' --include='*.cpp' "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($posix_files)>" "$src/core" 2>/dev/null)
for named in "${posix_named[@]}"; do
  hits=$(printf '%s\n' "$hits" | grep -vF "$src/${named%%|*}:")
done
hits=$(printf '%s\n' "$hits" | sed '/^$/d')
if [ -n "$hits" ]; then
  printf '%s\n%s\n\n' "src/core includes a POSIX file header; go through util/dir_fd.h or util/files.h (or name the file here with its reason):" "$hits"
  status=1
fi

# The same seam for std::filesystem: a path as a value (built, joined,
# compared) is fine in core, an operation on the disk is not. Comment lines
# are left out.
fs_ops='exists|is_directory|is_regular_file|is_symlink|is_empty|directory_iterator|recursive_directory_iterator|directory_entry|remove|remove_all|rename|create_directory|create_directories|create_symlink|create_directory_symlink|create_hard_link|canonical|weakly_canonical|file_size|resize_file|last_write_time|status|symlink_status|copy|copy_file|copy_symlink|space|permissions|temp_directory_path|current_path|read_symlink|equivalent|absolute|relative|proximate|hard_link_count'
hits=$(grep -rnE --include='*.h' --include='*.cpp' "(^|[^[:alnum:]_])(fs|filesystem)::($fs_ops)([^[:alnum:]_]|\$)" "$src/core" 2>/dev/null |
  grep -vE '^[^:]*:[0-9]+:[[:space:]]*//')
if [ -n "$hits" ]; then
  printf '%s\n%s\n\n' "src/core works on the disk through std::filesystem; go through util/dir_fd.h, util/files.h or util/walk.h:" "$hits"
  status=1
fi

# The ways round those spellings: another alias of std::filesystem (only
# `namespace fs = std::filesystem;`, which the rule above reads), a
# using-directive that lets an operation go unqualified, and the standard
# file streams, which read and write without std::filesystem at all.
code_hits() {  # code_hits PATTERN: hits in core, comment lines left out
  grep -rnE --include='*.h' --include='*.cpp' "$1" "$src/core" 2>/dev/null | grep -vE '^[^:]*:[0-9]+:[[:space:]]*//'
}
hits=$(code_hits 'namespace[[:space:]]+[[:alnum:]_]+[[:space:]]*=[[:space:]]*(::)?([[:alnum:]_]+::)*(filesystem|fs)([^[:alnum:]_:]|$)' |
  grep -vE ':[0-9]+:[[:space:]]*namespace[[:space:]]+fs[[:space:]]*=[[:space:]]*(::)?std::filesystem[[:space:]]*;[[:space:]]*(//.*)?$')
if [ -n "$hits" ]; then
  printf '%s\n%s\n\n' "src/core names std::filesystem other than as \`namespace fs = std::filesystem;\` (the disk rule reads fs:: and filesystem::):" "$hits"
  status=1
fi
hits=$(code_hits 'using[[:space:]]+namespace[[:space:]]+(::)?([[:alnum:]_]+::)*(filesystem|fs)([^[:alnum:]_:]|$)')
if [ -n "$hits" ]; then
  printf '%s\n%s\n\n' "src/core brings std::filesystem in unqualified; write fs:: (the disk rule reads fs:: and filesystem::):" "$hits"
  status=1
fi
hits=$(code_hits '^[[:space:]]*#[[:space:]]*include[[:space:]]*<fstream>|(^|[^[:alnum:]_])(basic_)?(i|o)?fstream([^[:alnum:]_]|$)|(^|[^[:alnum:]_])(basic_)?filebuf([^[:alnum:]_]|$)')
if [ -n "$hits" ]; then
  printf '%s\n%s\n\n' "src/core reads or writes a file through a standard file stream; go through util/files.h:" "$hits"
  status=1
fi

[ $status -eq 0 ] && echo "layering: ok"
exit $status
