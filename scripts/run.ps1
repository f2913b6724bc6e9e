# Builds MURMO for Windows (Release) and starts it: scripts/run of Windows.
#   scripts\run.ps1
# Needs Visual Studio 2022 with the C++ workload, vcpkg (VCPKG_ROOT), Qt 6 for
# MSVC (QTDIR), Node.js and Python (docs/windows.md). Configuration:
# environment variables or a .env file in the checkout or in the data folder.
$MurmoScriptName = 'run'
. (Join-Path $PSScriptRoot 'windows-env.ps1')
Set-Location $root

# The "windows-release" preset of CMakePresets.json builds into build\windows-release.
cmake --preset windows-release
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }
cmake --build --preset windows-release
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }

$bin = Join-Path $root 'build\windows-release\bin'
# The program reads the .env next to itself; offer it the one of the checkout
# (a copy: links need privileges on Windows).
$dotenv = Join-Path $root '.env'
if (Test-Path $dotenv) {
    Copy-Item $dotenv (Join-Path $bin '.env') -Force
}

# A program without a console: it runs on in the tray after this returns.
& (Join-Path $bin 'murmo.exe') @args
