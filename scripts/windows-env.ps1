# Shared by scripts\run.ps1, scripts\test.ps1 and scripts\package.ps1 (dot-
# sourced, after they set $MurmoScriptName): checks what the Windows build
# needs and enters the Visual Studio developer environment (cl, and the CMake
# and Ninja that come with Visual Studio) when this shell is not in it yet.
# Leaves $root, the checkout, and puts Qt's DLLs on PATH for the programs the
# build makes.

$ErrorActionPreference = 'Stop'

function Stop-Murmo([string]$message) {
    Write-Host "$($MurmoScriptName): $message" -ForegroundColor Red
    exit 1
}

$root = Split-Path -Parent $PSScriptRoot

# vcpkg builds the libraries (vcpkg.json) on the first configure.
if (-not $env:VCPKG_ROOT -or -not (Test-Path (Join-Path $env:VCPKG_ROOT 'scripts\buildsystems\vcpkg.cmake'))) {
    Stop-Murmo 'VCPKG_ROOT does not name a vcpkg checkout: clone vcpkg, run its bootstrap-vcpkg.bat and set VCPKG_ROOT to its folder (docs/windows.md)'
}

# Qt for MSVC from the Qt installer, for example C:\Qt\6.8.3\msvc2022_64.
if (-not $env:QTDIR -or -not (Test-Path (Join-Path $env:QTDIR 'lib\cmake\Qt6\Qt6Config.cmake'))) {
    Stop-Murmo 'QTDIR does not name a Qt 6 for MSVC 64-bit: set it to the folder of that Qt (for example C:\Qt\6.8.3\msvc2022_64)'
}

# The build fetches the fonts with npm and draws the icon with Python.
if (-not (Get-Command npm -ErrorAction SilentlyContinue)) {
    Stop-Murmo 'npm not found: install Node.js (it fetches the fonts at configure time)'
}
if (-not (Get-Command python -ErrorAction SilentlyContinue) -and -not (Get-Command py -ErrorAction SilentlyContinue)) {
    Stop-Murmo 'Python 3 not found: install it (it draws the application icon)'
}

if (-not (Get-Command cl.exe -ErrorAction SilentlyContinue)) {
    $vswhere = Join-Path ${env:ProgramFiles(x86)} 'Microsoft Visual Studio\Installer\vswhere.exe'
    if (-not (Test-Path $vswhere)) {
        Stop-Murmo 'Visual Studio not found: install Visual Studio 2022 with "Desktop development with C++"'
    }
    $vs = & $vswhere -latest -products '*' -requires Microsoft.VisualStudio.Component.VC.Tools.x86.x64 -property installationPath
    if (-not $vs) {
        Stop-Murmo 'No Visual Studio with the C++ tools for x64: add "Desktop development with C++" to Visual Studio 2022'
    }
    Write-Host "$($MurmoScriptName): entering the developer environment of $vs"
    & (Join-Path $vs 'Common7\Tools\Launch-VsDevShell.ps1') -Arch amd64 -HostArch amd64 -SkipAutomaticLocation | Out-Null
    if (-not (Get-Command cl.exe -ErrorAction SilentlyContinue)) {
        Stop-Murmo "cl.exe still not found after entering the developer environment of $vs"
    }
}
if ($env:VSCMD_ARG_TGT_ARCH -and $env:VSCMD_ARG_TGT_ARCH -ne 'x64') {
    Stop-Murmo "this shell's compiler builds for $($env:VSCMD_ARG_TGT_ARCH): use an x64 developer prompt, or a plain PowerShell"
}

foreach ($tool in 'cmake', 'ninja') {
    if (-not (Get-Command $tool -ErrorAction SilentlyContinue)) {
        Stop-Murmo "$tool not found: add ""C++ CMake tools for Windows"" to Visual Studio, or install it"
    }
}
$cmakeVersion = [version]((& cmake --version | Select-Object -First 1) -replace '^cmake version ([0-9]+\.[0-9]+\.[0-9]+).*$', '$1')
if ($cmakeVersion -lt [version]'3.25.0') {
    Stop-Murmo "CMake $cmakeVersion is too old: CMakePresets.json needs 3.25 or newer"
}

# murmo.exe and the test programs of the build tree load Qt from here.
$env:PATH = (Join-Path $env:QTDIR 'bin') + ';' + $env:PATH
