<#
.SYNOPSIS
  Tidyhawk on a managed Windows machine: the machine policy, the install for
  the signed-in user, and that user's clean history.

.DESCRIPTION
  Run the -Policy part once per machine as an administrator (a startup script
  or your management tool): it writes HKLM\SOFTWARE\Policies\Tidyhawk from a
  policy file of the same form as on Linux (docs/fleet.md).
  Tidyhawk-Setup.exe installs per user (%LOCALAPPDATA%\Programs\Tidyhawk, no
  administrator rights), so run the -Installer and -ReportDir parts as each
  user (a logon script or a scheduled task running as the user).

.EXAMPLE
  # As administrator:
  .\Deploy-Tidyhawk.ps1 -Policy \\server\it\tidyhawk\policy.json
  # As the user, at logon:
  .\Deploy-Tidyhawk.ps1 -Installer \\server\it\tidyhawk\Tidyhawk-Setup.exe -ReportDir \\server\it\tidyhawk\reports

.NOTES
  Exit status: 0 done; 1 the installer failed; 2 the policy file is not
  usable; 3 tidyhawk-cli refused (its message is in the report), the same
  meaning as tidyhawk-cli's own exit status 3.
#>
[CmdletBinding()]
param(
  [string]$Policy,
  [string]$Installer,
  [string]$ReportDir
)
$ErrorActionPreference = 'Stop'
$Key = 'HKLM:\SOFTWARE\Policies\Tidyhawk'
$Cli = Join-Path $env:LOCALAPPDATA 'Programs\Tidyhawk\tidyhawk-cli.exe'

if ($Policy) {
  try {
    $p = Get-Content -Raw -LiteralPath $Policy | ConvertFrom-Json
  } catch {
    Write-Error "policy file $Policy is not JSON: $_"
    exit 2
  }
  # The key is the policy: values from an earlier policy must not linger.
  if (Test-Path $Key) { Remove-Item -Path $Key -Recurse -Force }
  New-Item -Path $Key -Force | Out-Null
  foreach ($prop in $p.PSObject.Properties) {
    switch ($prop.Name) {
      { $_ -in 'disabled_rules', 'exclusions' } {
        # One rule id or pattern a line.
        New-ItemProperty -Path $Key -Name $prop.Name -PropertyType MultiString -Value ([string[]]$prop.Value) | Out-Null
      }
      { $_ -in 'min_age_days', 'schedule' } {
        # The JSON object as text.
        New-ItemProperty -Path $Key -Name $prop.Name -PropertyType String `
          -Value ($prop.Value | ConvertTo-Json -Compress -Depth 5) | Out-Null
      }
      { $_ -in 'allow_delete_for_good', 'self_update' } {
        New-ItemProperty -Path $Key -Name $prop.Name -PropertyType DWord -Value ([int][bool]$prop.Value) | Out-Null
      }
      default {
        Write-Error "policy file $Policy has an unknown key: $($prop.Name)"
        exit 2
      }
    }
  }
  Write-Output "Policy written to $Key"
}

if ($Installer) {
  # Silent install for the user running this script.
  $run = Start-Process -FilePath $Installer -ArgumentList '/S' -Wait -PassThru
  if ($run.ExitCode -ne 0) {
    Write-Error "Tidyhawk-Setup.exe /S failed with exit code $($run.ExitCode)"
    exit 1
  }
  Write-Output "Tidyhawk installed for $env:USERNAME"
}

if ($ReportDir) {
  # Where each value comes from (a damaged policy is named here: exit 3).
  & $Cli config get --sources --json | Out-Null
  $configExit = $LASTEXITCODE
  $out = & $Cli sessions --details --json 2>&1
  $sessionsExit = $LASTEXITCODE
  $errors = ($out | Where-Object { $_ -is [System.Management.Automation.ErrorRecord] }) -join "`n"
  $json = ($out | Where-Object { $_ -isnot [System.Management.Automation.ErrorRecord] }) -join "`n"
  $report = [ordered]@{
    host = $env:COMPUTERNAME
    user = $env:USERNAME
    configExit = $configExit
    exit = $sessionsExit
    sessions = $(if ($sessionsExit -eq 0) { $json | ConvertFrom-Json } else { $null })
    error = $errors
  }
  New-Item -ItemType Directory -Force -Path $ReportDir | Out-Null
  $file = Join-Path $ReportDir "$($env:COMPUTERNAME)-$($env:USERNAME).json"
  $report | ConvertTo-Json -Depth 10 | Set-Content -LiteralPath $file -Encoding UTF8
  Write-Output "History written to $file"
  if ($sessionsExit -ne 0 -or $configExit -ne 0) { exit 3 }
}
exit 0
