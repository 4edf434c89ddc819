#!/usr/bin/env bash
# The layering check's file-system seam, read in core's object files: core
# reaches the disk only through util/ and platform/. The source rules read
# spellings (fs::exists, <fstream>, <sys/stat.h>); here any spelling counts,
# an alias, a using-directive, a call found through its argument's
# namespace or a function declared by hand, since each leaves a reference
# to the library's symbol.
#   check_core_disk_symbols.sh OBJECT...
set -u
[ $# -gt 0 ] || { echo "usage: check_core_disk_symbols.sh OBJECT..."; exit 2; }

fs_ops='exists|is_directory|is_regular_file|is_symlink|is_empty|remove|remove_all|rename|create_directory|create_directories|create_symlink|create_directory_symlink|create_hard_link|canonical|weakly_canonical|file_size|resize_file|last_write_time|status|symlink_status|copy|copy_file|copy_symlink|space|permissions|temp_directory_path|current_path|read_symlink|equivalent|absolute|relative|proximate|hard_link_count'
# C and POSIX calls that open, look at or change a file or folder by name
# or descriptor (read and write themselves also serve pipes and sockets).
c_calls='fopen|fopen64|freopen|freopen64|fdopen|tmpfile|tmpfile64|remove|rename|renameat|renameat2|open|open64|openat|openat64|__open_2|__open64_2|__openat_2|__openat64_2|creat|creat64|stat|stat64|lstat|lstat64|fstat|fstat64|fstatat|fstatat64|statx|__xstat|__xstat64|__lxstat|__lxstat64|__fxstat|__fxstat64|__fxstatat|__fxstatat64|statvfs|statvfs64|fstatvfs|fstatvfs64|statfs|statfs64|unlink|unlinkat|rmdir|mkdir|mkdirat|mkdtemp|mkstemp|mkstemp64|mkostemp|mkostemp64|opendir|fdopendir|readdir|readdir64|scandir|scandir64|link|linkat|symlink|symlinkat|readlink|readlinkat|realpath|chmod|fchmod|fchmodat|chown|lchown|fchown|fchownat|truncate|truncate64|ftruncate|ftruncate64|access|faccessat|euidaccess|utime|utimes|utimensat|futimens|ftw|nftw|nftw64|fts_open|glob|glob64|inotify_init|inotify_init1|inotify_add_watch|fanotify_init|fanotify_mark|getxattr|lgetxattr|fgetxattr|setxattr|lsetxattr|fsetxattr|listxattr|removexattr|sendfile|sendfile64|copy_file_range'
# Calls that reach the disk without naming one of those: a raw system call,
# a shell, a new process (which may open, write or remove anything).
c_calls+='|syscall|system|popen|posix_spawn|posix_spawnp|execl|execlp|execle|execv|execvp|execvpe|execve|execveat|fexecve'
# "object path ending|C calls it may make|why": as the layering check's
# named files.
named=(
  "core/app/data_dir_lock.cpp.o|open|flock(2) on descriptors held for the life of the process: a lock, not a read or a write"
)

status=0
for obj in "$@"; do
  [ -f "$obj" ] || { echo "no object file $obj (is the build done?)"; status=1; continue; }
  syms=$(nm -C "$obj") || { echo "nm could not read $obj"; status=1; continue; }
  allowed='^$'
  for n in "${named[@]}"; do
    file=${n%%|*} rest=${n#*|}
    [[ $obj == */"$file" ]] && allowed="^(${rest%%|*})\$"
  done
  # The text after the symbol's type letter: "U open", "W std::filesystem::exists(...)",
  # "w unlink" (a weak reference, called when something links it in).
  hits=$(printf '%s\n' "$syms" | sed -nE 's/^[[:space:]]*[0-9a-f]*[[:space:]]+[UTWVuvwi][[:space:]]+//p' | {
    grep -E "(^|[[:space:]])std::filesystem::(__cxx11::)?(($fs_ops)[(<]|(recursive_)?directory_iterator|directory_entry)|std::basic_(i|o)?fstream<|std::basic_filebuf<|^($c_calls)(@.*)?\$" || true
  } | grep -vE "$allowed" | sort -u)
  if [ -n "$hits" ]; then
    printf '%s works on the disk itself; go through util/dir_fd.h, util/files.h, util/walk.h or platform/file_ops.h:\n%s\n\n' "$obj" "$hits"
    status=1
  fi
done
[ $status -eq 0 ] && echo "core disk symbols: $# objects, none works on the disk itself"
exit $status
