/*
 * Builds one of each Linux service as a member and copies their addresses into a Platform. Some
 * members take others in their initialisers, so declaration order is also construction order and
 * must keep the dependencies first. After install() the Platform points into this object, which
 * therefore has to stay at the same address for as long as the Platform is used.
 */
#pragma once
// The real Linux services every host hands the core, owned in one place.

#include "core/app/app.h"
#include "platform/linux/curl_http_client.h"
#include "platform/linux/desktop_open.h"
#include "platform/linux/linux_file_ops.h"
#include "platform/linux/linux_system_info.h"
#include "platform/linux/linux_system_tools.h"
#include "platform/linux/loopback_listener.h"
#include "platform/linux/posix_process.h"
#include "platform/linux/randr_display.h"
#include "platform/linux/secret_service_store.h"
#include "platform/linux/tcp_connect_probe.h"
#include "platform/linux/xdg_known_folders.h"

namespace tovali {

struct LinuxServices {
  PosixProcessRunner processes;
  PosixLauncher launcher;
  LinuxFileOps file_ops;
  XdgKnownFolders known_folders{process_env()};
  GioOpener opener{processes};
  FileManagerRevealer revealer{processes};
  // Takes two earlier members, so processes and launcher must stay declared above it; members are
  // destroyed in reverse, so it also goes first.
  LinuxSystemTools system_tools{processes, launcher};
  RandrDisplayApi display;
  LinuxSystemInfo system_info{&display};
  TcpConnectProbe connect_probe;
  CurlHttpClient http;
  SecretServiceStore secrets{process_env()};
  LoopbackListenerFactory callback_listener;

  // Points the platform's process, file and desktop services at these.
  void install(Platform& p) {
    p.processes = &processes;
    p.launcher = &launcher;
    p.file_ops = &file_ops;
    p.known_folders = &known_folders;
    p.opener = &opener;
    p.revealer = &revealer;
    p.system_tools = &system_tools;
    p.display = &display;
    p.system_info = &system_info;
    p.connect_probe = &connect_probe;
    p.http = &http;
    p.secrets = &secrets;
    p.callback_listener = &callback_listener;
  }
};

}  // namespace tovali
