' A script host's view of Ostrane.OstraneControl: create it by ProgID, set its properties, download
' the demo image to the built-in simulated device, read the results. Late-bound throughout, as
' VBScript is. Wine's cscript exits 0 even when a script fails, so the last line, "RESULT: OK",
' is the verdict; any failure ends the script before it.
'
' Argument: the folder that holds demo.xif and demo.nxe.
Option Explicit

Dim examples, control, result, failures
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

control.driverName = "sim"
control.NeuronId = "0102030405AB"
control.xifFullPathName = examples & "\demo.xif"
control.nxeFullPathName = examples & "\demo.nxe"
control.retries = 20
Check control.retries = 15, "retries written as 20 reads back as 15"
control.transmitTimer = -3
Check control.transmitTimer = 0, "transmitTimer written as -3 reads back as 0"
control.transmitTimer = 4
control.nodeID = 300
Check control.nodeID = 300, "nodeID keeps 300"
control.nodeID = 127
Check control.availableDriverCount >= 1, "the built-in driver is listed"

result = control.DownloadDevice()
Check result = 0, "DownloadDevice returns 0 (got " & result & ")"
Check control.resultString(result) = "", "resultString(0) is empty"
Check Not control.driverOpened, "the download closed the driver it opened"

' A device that does not answer.
control.NeuronId = "0102030405AC"
result = control.DownloadDevice()
Check result = 12, "a silent device gives 12 (got " & result & ")"
Check control.resultString(result) = "Device does not respond to request.", _
      "resultString(12): " & control.resultString(result)

' A refused property write reaches the script as an error with the control's reason.
On Error Resume Next
control.NeuronId = "not hexadecimal"
Check Err.Number <> 0, "a NeuronId that is not hexadecimal is refused"
Check InStr(Err.Description, "not hexadecimal") > 0, "the refusal says why: " & Err.Description
Err.Clear
On Error GoTo 0

If failures = 0 Then
  WScript.Echo "RESULT: OK"
Else
  WScript.Echo "RESULT: " & failures & " FAILED"
End If
