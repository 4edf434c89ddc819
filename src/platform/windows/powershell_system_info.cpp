/*
 * Reads the Windows snapshot by running two fixed PowerShell scripts, each in its own child
 * process under the same time limit. The scripts print the text form the snapshot expects, so
 * nothing is parsed here; a child that cannot start, times out or prints nothing yields none.
 */
#include "platform/windows/powershell_system_info.h"

#include <thread>

#include "platform/windows/timed_run.h"

namespace tovali {

// Used memory mixes units: the total comes in bytes and the free figure in kilobytes, so the total
// is brought to kilobytes before subtracting. A total of 8388608 KB with 2097152 KB free gives
// 6144.
const std::string_view kSnapshotInventoryScript =
    "$os=Get-CimInstance Win32_OperatingSystem; "
    "$cs=Get-CimInstance Win32_ComputerSystem; "
    "$cpu=Get-CimInstance Win32_Processor | Select-Object -First 1; "
    "$gpu=Get-CimInstance Win32_VideoController | Select-Object -First 1; "
    "$d=Get-PSDrive -Name C; "
    "\"osVersion=$($os.Caption) $($os.Version)\"; "
    "\"cpu=$($cpu.Name)\"; "
    "\"ramTotalMB=$([int]($cs.TotalPhysicalMemory/1MB))\"; "
    "\"ramUsedMB=$([int](($cs.TotalPhysicalMemory/1KB-$os.FreePhysicalMemory)/1KB))\"; "
    "\"diskTotalMB=$([int](($d.Used+$d.Free)/1MB))\"; "
    "\"diskFreeMB=$([int]($d.Free/1MB))\"; "
    "\"uptimeSecs=$([int]((Get-Date)-$os.LastBootUpTime).TotalSeconds)\"; "
    "\"gpu=$($gpu.Name)\"; "
    "\"display=$($gpu.CurrentHorizontalResolution)x$($gpu.CurrentVerticalResolution)\"";

const std::string_view kTopProcessesScript =
    "Get-Process | Sort-Object CPU -Descending | Select-Object -First 5 | ForEach-Object { "
    "\"$($_.Name)|$([math]::Round($_.CPU,1))|$([math]::Round($_.WorkingSet64/1MB))\""
    " }";

// hardware_concurrency returns 0 when the count is unknown, which is the interface's own value for
// that case.
std::uint64_t PowerShellSystemInfo::processor_count() { return std::thread::hardware_concurrency(); }

std::optional<std::string> PowerShellSystemInfo::inventory() {
  return run_with_timeout(runner_, kPowerShellProgram, powershell_args(std::string(kSnapshotInventoryScript)),
                          kSnapshotScriptTimeoutMs);
}

std::optional<std::string> PowerShellSystemInfo::top_processes() {
  return run_with_timeout(runner_, kPowerShellProgram, powershell_args(std::string(kTopProcessesScript)),
                          kSnapshotScriptTimeoutMs);
}

}  // namespace tovali
