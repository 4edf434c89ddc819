/*
 * Carries out the technician's system tools by building PowerShell scripts or console commands and
 * handing them to the runner, or to the launcher for programs that are not waited for. The script
 * builders only return text and run nothing, so a script can be examined without starting a child.
 * The methods pair a script or command with a time limit, and run_tool turns the result into a
 * ToolOutput. Scripts that change a setting read it before and after the change and report both
 * values in one marker line.
 */
#include "platform/windows/windows_system_tools.h"

#include <cstdio>

#include "platform/windows/timed_run.h"
#include "util/text.h"

namespace tovali {
namespace {

// Core Audio through an inline type: the default render endpoint's volume
// control, read before and after the requested change. The interfaces list
// their methods in the published order up to the last one used, which is
// what COM dispatch by slot needs.
constexpr std::string_view kAudioSource = R"CS(using System;
using System.Runtime.InteropServices;

[ComImport, Guid("5CDF2C82-841E-4546-9722-0CF74078229A"), InterfaceType(ComInterfaceType.InterfaceIsIUnknown)]
interface IAudioEndpointVolume {
  int RegisterControlChangeNotify(IntPtr notify);
  int UnregisterControlChangeNotify(IntPtr notify);
  int GetChannelCount(out uint count);
  int SetMasterVolumeLevel(float levelDb, ref Guid eventContext);
  int SetMasterVolumeLevelScalar(float level, ref Guid eventContext);
  int GetMasterVolumeLevel(out float levelDb);
  int GetMasterVolumeLevelScalar(out float level);
  int SetChannelVolumeLevel(uint channel, float levelDb, ref Guid eventContext);
  int SetChannelVolumeLevelScalar(uint channel, float level, ref Guid eventContext);
  int GetChannelVolumeLevel(uint channel, out float levelDb);
  int GetChannelVolumeLevelScalar(uint channel, out float level);
  int SetMute([MarshalAs(UnmanagedType.Bool)] bool mute, ref Guid eventContext);
  int GetMute([MarshalAs(UnmanagedType.Bool)] out bool mute);
  int GetVolumeStepInfo(out uint step, out uint stepCount);
  int VolumeStepUp(ref Guid eventContext);
  int VolumeStepDown(ref Guid eventContext);
  int QueryHardwareSupport(out uint hardwareSupportMask);
  int GetVolumeRange(out float minDb, out float maxDb, out float incrementDb);
}

[ComImport, Guid("D666063F-1587-4E43-81F1-B948E807363F"), InterfaceType(ComInterfaceType.InterfaceIsIUnknown)]
interface IMMDevice {
  int Activate(ref Guid iid, int clsCtx, IntPtr activationParams, [MarshalAs(UnmanagedType.IUnknown)] out object iface);
}

[ComImport, Guid("A95664D2-9614-4F35-A746-DE8DB63617E6"), InterfaceType(ComInterfaceType.InterfaceIsIUnknown)]
interface IMMDeviceEnumerator {
  int EnumAudioEndpoints(int dataFlow, int stateMask, out IntPtr devices);
  int GetDefaultAudioEndpoint(int dataFlow, int role, out IMMDevice endpoint);
}

[ComImport, Guid("BCDE0395-E52F-467C-8E3D-C4579291692E")]
class MMDeviceEnumerator {}

public static class TovaliAudio {
  public static string Run(string mode, float level) {
    IMMDeviceEnumerator enumerator = (IMMDeviceEnumerator)(new MMDeviceEnumerator());
    IMMDevice device;
    int hr = enumerator.GetDefaultAudioEndpoint(0, 1, out device);
    if (hr != 0 || device == null) return "TOVALI_AUDIO_ERROR no default audio device (hr " + hr + ")";
    Guid iid = typeof(IAudioEndpointVolume).GUID;
    object control;
    hr = device.Activate(ref iid, 23, IntPtr.Zero, out control);
    if (hr != 0 || control == null) return "TOVALI_AUDIO_ERROR could not open volume control (hr " + hr + ")";
    IAudioEndpointVolume volume = (IAudioEndpointVolume)control;
    Guid context = Guid.Empty;
    float before;
    bool muteBefore;
    volume.GetMasterVolumeLevelScalar(out before);
    volume.GetMute(out muteBefore);
    if (mode == "set") volume.SetMasterVolumeLevelScalar(level, ref context);
    else if (mode == "mute") volume.SetMute(true, ref context);
    else if (mode == "unmute") volume.SetMute(false, ref context);
    float after;
    bool muteAfter;
    volume.GetMasterVolumeLevelScalar(out after);
    volume.GetMute(out muteAfter);
    return "TOVALI_AUDIO before=" + Math.Round(before * 100) + " after=" + Math.Round(after * 100) +
           " muteBefore=" + muteBefore + " muteAfter=" + muteAfter;
  }
}
)CS";

// Lies under HKCU, so a theme change touches the current user's settings alone. theme_script puts
// this path between single quotes without escaping it, so it must not contain one.
constexpr std::string_view kThemeKey = R"(HKCU:\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize)";

// start is built into cmd and is not a program of its own, so the page address has to go through
// cmd. The page "display" becomes ms-settings:display.
std::vector<std::string> settings_args(std::string_view page) {
  return {"/C", "start", "", "ms-settings:" + std::string(page)};
}

}  // namespace

// Turns a percentage into the 0 to 1 scale that the volume call takes: 40 gives "0.400" and 7
// gives "0.070". Nothing is clamped here, so the caller keeps percent within 0 to 100.
std::string audio_level_text(std::uint32_t percent) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(static_cast<float>(percent) / 100.0f));
  return buf;
}

// The words must match the ones TovaliAudio.Run compares against. "get" matches none of its
// branches, so that mode reads the volume twice and changes nothing.
std::string_view audio_mode_word(AudioMode mode) {
  switch (mode) {
    case AudioMode::Get: return "get";
    case AudioMode::Set: return "set";
    case AudioMode::Mute: return "mute";
    case AudioMode::Unmute: return "unmute";
  }
  // Reached only by a value outside the enumerators; it falls back to the mode that changes
  // nothing.
  return "get";
}

// The C# source sits in a single-quoted here-string, so PowerShell expands no $ and needs no quote
// escaped inside it. The closing '@ must start a line, which holds because kAudioSource ends with
// a newline. Stop turns ordinary errors into exceptions, so a failed compile reaches the catch and
// is reported as TOVALI_AUDIO_ERROR.
std::string audio_script(AudioMode mode, std::uint32_t percent) {
  std::string s = "$ErrorActionPreference='Stop'\n";
  s += "$source = @'\n";
  s += kAudioSource;
  s += "'@\n";
  s += "try {\n";
  s += "  Add-Type -TypeDefinition $source -Language CSharp\n";
  // The level is passed in every mode, but Run uses it only for "set"; for the others percent has
  // no effect.
  s += "  Write-Output ([TovaliAudio]::Run('" + std::string(audio_mode_word(mode)) + "', " + audio_level_text(percent) +
       "))\n";
  s += "} catch {\n";
  s += "  Write-Output ('TOVALI_AUDIO_ERROR ' + $_.Exception.Message)\n";
  s += "}\n";
  return s;
}

// Sets the brightness of the first monitor instance that WMI lists. If the query yields no
// instance, the script prints its NONE marker and exits before attempting a change; an exception
// on the way ends in the ERROR marker.
std::string brightness_script(std::uint32_t percent) {
  std::string s = "$ErrorActionPreference='Stop'\n";
  s += "try {\n";
  s += "  $monitor = Get-CimInstance -Namespace root/WMI -ClassName WmiMonitorBrightness | Select-Object -First 1\n";
  s += "  if ($null -eq $monitor) { Write-Output 'TOVALI_BRIGHTNESS_NONE'; exit }\n";
  s += "  $before = $monitor.CurrentBrightness\n";
  s += "  $methods = Get-CimInstance -Namespace root/WMI -ClassName WmiMonitorBrightnessMethods | Select-Object -First "
       "1\n";
  s += "  Invoke-CimMethod -InputObject $methods -MethodName WmiSetBrightness -Arguments @{ Timeout = [uint32]1; "
       "Brightness = [byte]" +
       std::to_string(percent) + " } | Out-Null\n";
  // The driver gets a moment to apply the level. The value is then queried anew, because $monitor
  // is a snapshot that still holds the old brightness.
  s += "  Start-Sleep -Milliseconds 400\n";
  s += "  $after = (Get-CimInstance -Namespace root/WMI -ClassName WmiMonitorBrightness | Select-Object -First "
       "1).CurrentBrightness\n";
  s += "  Write-Output ('TOVALI_BRIGHTNESS before=' + $before + ' after=' + $after)\n";
  s += "} catch {\n";
  s += "  Write-Output ('TOVALI_BRIGHTNESS_ERROR ' + $_.Exception.Message)\n";
  s += "}\n";
  return s;
}

// Writes both the app and the system theme value, but reads back only the app one, so before and
// after say nothing about the other. Switching a light desktop to dark prints before=1 after=0.
// There is no catch: an error stops the script ahead of the marker line, and the caller sees an
// exit without text.
std::string theme_script(bool dark) {
  const std::string value = dark ? "0" : "1";
  std::string s = "$ErrorActionPreference='Stop'\n";
  s += "$key = '" + std::string(kThemeKey) + "'\n";
  s += "$before = (Get-ItemProperty -Path $key -Name AppsUseLightTheme).AppsUseLightTheme\n";
  s += "Set-ItemProperty -Path $key -Name AppsUseLightTheme -Value " + value + " -Type DWord\n";
  s += "Set-ItemProperty -Path $key -Name SystemUsesLightTheme -Value " + value + " -Type DWord\n";
  s += "$after = (Get-ItemProperty -Path $key -Name AppsUseLightTheme).AppsUseLightTheme\n";
  s += "Write-Output ('TOVALI_THEME before=' + $before + ' after=' + $after)\n";
  return s;
}

// Each line is written as soon as it is known and there is no catch, so if the update query fails,
// the graphics lines printed before it still reach the caller.
std::string driver_script() {
  std::string s = "$ErrorActionPreference='Stop'\n";
  s += "$gpu = Get-CimInstance Win32_VideoController | Select-Object -First 1\n";
  s += "Write-Output ('gpu=' + $gpu.Name)\n";
  s += "Write-Output ('driverVersion=' + $gpu.DriverVersion)\n";
  s += "Write-Output ('driverDate=' + $gpu.DriverDate)\n";
  s += "Get-HotFix | Sort-Object InstalledOn -Descending | Select-Object -First 3 | ForEach-Object { Write-Output "
       "('update=' + $_.HotFixID + ' ' + $_.InstalledOn) }\n";
  return s;
}

// Makes a PowerShell single-quoted literal, in which a quote mark is written by doubling it.
// PowerShell accepts the typographic marks as quotes too, so leaving one single would end the
// literal early. The text it's becomes 'it''s', and a typographic mark is doubled as itself.
std::string powershell_quoted(std::string_view text) {
  // ' and its typographic forms U+2018, U+2019, U+201A, U+201B.
  static constexpr std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201a", "\u201b"};
  std::string out = "'";
  for (std::size_t i = 0; i < text.size();) {
    std::string_view hit;
    // The marks differ from each other, so at most one matches at a position. substr clips at the
    // end of the text, so a short tail is compared without reading past it.
    for (auto q : kQuotes)
      if (text.substr(i, q.size()) == q) hit = q;
    if (!hit.empty()) {
      out += hit;
      out += hit;
      i += hit.size();
    } else {
      // Other bytes are copied one at a time, which leaves multi-byte characters unchanged.
      out += text[i++];
    }
  }
  return out + "'";
}

// Copies the rectangle around all monitors, falling back to the primary screen if its size is not
// positive. That rectangle can start at negative coordinates, so the copy begins at its X and Y
// rather than at zero. Scaling only shrinks: 2560x1440 becomes 1280x720, while a desktop 1024 wide
// keeps its size. The lower bound of 1 keeps a very flat image from losing its height. The OK
// marker comes after the save, so it is not printed when saving throws.
std::string capture_script(std::string_view jpeg_path) {
  return "$ErrorActionPreference='Stop'; try { "
         "Add-Type -AssemblyName System.Windows.Forms; Add-Type -AssemblyName System.Drawing; "
         "$bounds = [System.Windows.Forms.SystemInformation]::VirtualScreen; "
         "if ($bounds.Width -le 0 -or $bounds.Height -le 0) { $bounds = "
         "[System.Windows.Forms.Screen]::PrimaryScreen.Bounds }; "
         "$bitmap = New-Object System.Drawing.Bitmap $bounds.Width, $bounds.Height; "
         "$graphics = [System.Drawing.Graphics]::FromImage($bitmap); "
         "$graphics.CopyFromScreen($bounds.X, $bounds.Y, 0, 0, $bounds.Size); "
         "$scale = [Math]::Min(1.0, 1280.0 / $bounds.Width); "
         "$width = [Math]::Max(1, [int]($bounds.Width * $scale)); "
         "$height = [Math]::Max(1, [int]($bounds.Height * $scale)); "
         "$resized = New-Object System.Drawing.Bitmap $bitmap, $width, $height; "
         "$resized.Save(" +
         powershell_quoted(jpeg_path) +
         ", [System.Drawing.Imaging.ImageFormat]::Jpeg); "
         "$graphics.Dispose(); $bitmap.Dispose(); $resized.Dispose(); "
         "Write-Output 'TOVALI_CAPTURE_OK' "
         "} catch { Write-Output ('TOVALI_CAPTURE_ERROR: ' + $_.Exception.Message); exit 1 }";
}

ToolOutput WindowsSystemTools::powershell(std::string script, std::uint64_t limit_ms) {
  return run_tool(runner_, kPowerShellProgram, powershell_args(std::move(script)), limit_ms);
}

ToolOutput WindowsSystemTools::audio(AudioMode mode, std::uint32_t percent) {
  return powershell(audio_script(mode, percent), kAudioScriptLimitMs);
}
ToolOutput WindowsSystemTools::brightness(std::uint32_t percent) {
  return powershell(brightness_script(percent), kBrightnessScriptLimitMs);
}
ToolOutput WindowsSystemTools::theme(bool dark) { return powershell(theme_script(dark), kThemeScriptLimitMs); }
ToolOutput WindowsSystemTools::power_plan_query() {
  return run_tool(runner_, "powercfg", {"/getactivescheme"}, kPowerQueryLimitMs);
}
// powercfg prints nothing when the switch works, so success looks like Exited with status 0 and no
// text.
ToolOutput WindowsSystemTools::power_plan_set(std::string_view guid) {
  return run_tool(runner_, "powercfg", {"/setactive", std::string(guid)}, kPowerSetLimitMs);
}
ToolOutput WindowsSystemTools::flush_dns() { return run_tool(runner_, "ipconfig", {"/flushdns"}, kDnsFlushLimitMs); }
// An unanswered ping still ends by itself, and run_tool keeps its summary whatever the exit code.
ToolOutput WindowsSystemTools::ping(std::string_view target) {
  return run_tool(runner_, "ping", {"-n", "4", std::string(target)}, kPingLimitMs);
}
ToolOutput WindowsSystemTools::audio_devices() {
  return powershell(std::string(kAudioDevicesScript), kAudioDevicesLimitMs);
}
ToolOutput WindowsSystemTools::driver_info() { return powershell(driver_script(), kDriverQueryLimitMs); }

// Success means that cmd was started, not that the page opened, since nobody waits for cmd's own
// result.
Result<void> WindowsSystemTools::open_settings_page(std::string_view page) {
  return launcher_.launch("cmd", settings_args(page));
}
Result<void> WindowsSystemTools::open_task_manager() { return launcher_.launch("taskmgr", {}); }

// Calls run_tool directly because the powershell helper does not request the single-threaded
// apartment. The image goes to the file; the returned text holds just the marker.
ToolOutput WindowsSystemTools::capture_screen(const std::filesystem::path& jpeg_path) {
  return run_tool(runner_, kPowerShellProgram, powershell_args(capture_script(path_to_text(jpeg_path)), /*sta=*/true),
                  kCaptureScriptLimitMs);
}

// The id only selects one of these fixed commands and is never part of a command line. An unknown
// or empty id fails without launching anything.
Result<void> WindowsSystemTools::open_app(std::string_view app_id) {
  if (app_id == "notepad") return launcher_.launch("notepad", {});
  if (app_id == "calculator") return launcher_.launch("calc", {});
  if (app_id == "file_explorer") return launcher_.launch("explorer", {});
  if (app_id == "paint") return launcher_.launch("mspaint", {});
  if (app_id == "settings") return launcher_.launch("cmd", {"/C", "start", "", "ms-settings:"});
  return fail("App not allowlisted.");
}

}  // namespace tovali
