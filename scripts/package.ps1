# Builds MURMO for Windows (Release) and makes its installer,
# build\package\MURMO-Setup-<version>.exe: scripts/package of Windows.
#   scripts\package.ps1
# Needs what scripts\run.ps1 needs, and NSIS 3 (makensis).
$MurmoScriptName = 'package'
. (Join-Path $PSScriptRoot 'windows-env.ps1')
Set-Location $root

if (-not (Get-Command makensis -ErrorAction SilentlyContinue)) {
    $nsis = Join-Path ${env:ProgramFiles(x86)} 'NSIS'
    if (-not (Test-Path (Join-Path $nsis 'makensis.exe'))) {
        Stop-Murmo 'NSIS not found: install NSIS 3 (makensis), which makes the installer'
    }
    $env:PATH = $nsis + ';' + $env:PATH
}

# The "windows-release" preset of CMakePresets.json builds into build\windows-release.
cmake --preset windows-release
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }
cmake --build --preset windows-release
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }

$out = Join-Path $root 'build\package'
# Only this build's installer is left there.
if (Test-Path $out) { Remove-Item $out -Recurse -Force }
New-Item -ItemType Directory -Path $out | Out-Null
# CMake's own cpack (another program of that name may come first on PATH).
$cpack = Join-Path (Split-Path -Parent (Get-Command cmake).Source) 'cpack.exe'
& $cpack -G NSIS --config (Join-Path $root 'build\windows-release\CPackConfig.cmake') -B $out
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }
Remove-Item (Join-Path $out '_CPack_Packages') -Recurse -Force -ErrorAction SilentlyContinue

$installers = @(Get-ChildItem -Path $out -Filter 'MURMO-Setup-*.exe')
if ($installers.Count -ne 1) {
    Stop-Murmo "expected one MURMO-Setup-*.exe in $out"
}
Write-Host "package: $($installers[0].FullName)"
