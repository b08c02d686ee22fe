@echo off
rem Registers the unattended runs of the Lumen Courier updater with the Task Scheduler, for the
rem user who runs this file: one five minutes after each log-on, and one every day at 12:30.
rem A daily run missed while the machine was off is not made up; the log-on run covers that.
rem
rem   schedule-lumen-updater.cmd                  runs the lumen-updater.exe beside this file
rem   schedule-lumen-updater.cmd "C:\path\lumen-updater.exe"
rem   schedule-lumen-updater.cmd remove           deletes both tasks again
rem
rem Registering a log-on task may need a command prompt run as administrator, depending on the
rem Windows version and its policies. Existing tasks of these names are replaced (/F).
setlocal
set "LOGON_TASK=Lumen Courier updater at log-on"
set "DAILY_TASK=Lumen Courier updater daily"

if /I "%~1"=="remove" goto remove

set "UPDATER=%~dp0lumen-updater.exe"
if not "%~1"=="" set "UPDATER=%~1"
rem No parenthesised blocks: a path such as "C:\Program Files (x86)\..." would end one early.
if not exist "%UPDATER%" goto missing

schtasks /Create /TN "%LOGON_TASK%" /TR "\"%UPDATER%\" --background" /SC ONLOGON /DELAY 0005:00 /F
if errorlevel 1 exit /b 1
schtasks /Create /TN "%DAILY_TASK%" /TR "\"%UPDATER%\" --background" /SC DAILY /ST 12:30 /F
if errorlevel 1 exit /b 1
exit /b 0

:missing
echo No updater at "%UPDATER%". 1>&2
exit /b 1

:remove
rem Both are tried, also when the first is gone already.
set "FAILED=0"
schtasks /Delete /TN "%LOGON_TASK%" /F || set "FAILED=1"
schtasks /Delete /TN "%DAILY_TASK%" /F || set "FAILED=1"
exit /b %FAILED%
