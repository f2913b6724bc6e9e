# Builds MURMO for Windows (Debug, warnings as errors) with its tests and runs
# them through ctest: scripts/test of Windows.
#   scripts\test.ps1
# Builds the tests that run on Windows: the offscreen ones and the source
# rules (tests\CMakeLists.txt). Needs what scripts\run.ps1 needs.
$MurmoScriptName = 'test'
. (Join-Path $PSScriptRoot 'windows-env.ps1')
Set-Location $root

# The "windows-test" presets of CMakePresets.json: build\windows-test, and
# ctest with --output-on-failure and --timeout 300.
$jobs = [Environment]::ProcessorCount

cmake --preset windows-test
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }
cmake --build --preset windows-test -j $jobs
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }

ctest --preset windows-test -j $jobs
exit $LASTEXITCODE
