' What a script host meets beyond the basics of download.vbs: the defaults without InitNew,
' ExtractXIFInformations and ExtractNXEpid filling the script's own variables, a download from a
' folder named Müller, one through a registry driver named Gerät, and the extensions reached by
' name. The letters outside ASCII are made with Chr in the Western code page (Wine's VBScript has
' no ChrW), so that the code stays ASCII; the C++ tests add 日本. Wine's cscript exits 0 even
' when a script fails: the last line, "RESULT: OK", is the verdict.
'
' Arguments: the folder that holds demo.xif, demo.nxe and demo-devices.def; the build directory.
Option Explicit

Dim examples, control, result, failures, model, firmware, programId, shell, folder, driver, key
examples = WScript.Arguments(0)
failures = 0

Sub Check(condition, what)
  If Not condition Then
    WScript.Echo "FAILED: " & what
    failures = failures + 1
  Else
    WScript.Echo "ok: " & what
  End If
End Sub

Set control = CreateObject("Ostrane.OstraneControl")
Check control.retries = 3, "retries is 3 without InitNew (got " & control.retries & ")"
Check control.nodeID = 127, "nodeID is 127 without InitNew (got " & control.nodeID & ")"

control.xifFullPathName = examples & "\demo.xif"
control.nxeFullPathName = examples & "\demo.nxe"
model = 0
firmware = 0
programId = ""
result = control.ExtractXIFInformations(model, firmware, programId)
Check result = 0, "ExtractXIFInformations returns 0 (got " & result & ")"
Check model = 14, "the model comes back in the script's variable (got " & model & ")"
Check firmware = 16, "the firmware comes back in the script's variable (got " & firmware & ")"
Check programId = "9FFFFF05010A0401", "the XIF's program ID comes back (got " & programId & ")"
programId = Empty
result = control.ExtractNXEpid(programId)
Check result = 0 And programId = "9FFFFF05010A0401", "ExtractNXEpid fills its variable: " & programId

' A download from a folder whose name is outside ASCII, which scripts/test-windows filled with
' demo.xif and demo.nxe under the build directory (Wine's FileSystemObject copies no file there).
Set shell = CreateObject("WScript.Shell")
folder = WScript.Arguments(1) & "\M" & Chr(252) & "ller"
control.driverName = "sim"
control.NeuronId = "0102030405AB"
control.xifFullPathName = folder & "\demo.xif"
control.nxeFullPathName = folder & "\demo.nxe"
result = control.DownloadDevice()
Check result = 0, "a download from the folder Mueller (u umlaut) returns 0 (got " & result & ")"

' A driver of the registry catalogue whose name is outside ASCII.
driver = "Ger" & Chr(228) & "t"
key = "HKLM\SOFTWARE\LonWorks\DeviceDrivers\" & driver & "\"
shell.RegWrite key & "definition", "channel = sim" & vbCrLf & "devices = " & examples & _
    "\demo-devices.def", "REG_SZ"
Check control.availableDriverName(1) = driver, "the driver Geraet (a umlaut) is listed first"
control.driverName = driver
control.xifFullPathName = examples & "\demo.xif"
control.nxeFullPathName = examples & "\demo.nxe"
result = control.DownloadDevice()
Check result = 0, "a download through Geraet (a umlaut) returns 0 (got " & result & ")"
' Wine's RegDelete refuses a key path; the prefix is made afresh at every run.
On Error Resume Next
shell.RegDelete key
Err.Clear
On Error GoTo 0

' The extensions, by name on the same object.
control.driverName = "sim"
Check Not control.downloading, "no download runs"
control.verifyImage = True
Check control.verifyImage, "verifyImage reads back"
result = control.InspectDevice()
Check result = 0, "the dry run returns 0 (got " & result & ")"

If failures = 0 Then
  WScript.Echo "RESULT: OK"
Else
  WScript.Echo "RESULT: " & failures & " FAILED"
End If
