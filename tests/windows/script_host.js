// JScript passes its arguments by value: ExtractXIFInformations and ExtractNXEpid still run and
// return their result (JScript has no way to get the values back), and the defaults hold
// without InitNew. Wine's cscript exits 0 even when a script fails: the last line,
// "RESULT: OK", is the verdict.
//
// Argument: the folder that holds demo.xif and demo.nxe.
var examples = WScript.Arguments(0);
var failures = 0;

function check(condition, what) {
  WScript.Echo((condition ? "ok: " : "FAILED: ") + what);
  if (!condition) failures++;
}

var control = new ActiveXObject("Ostrane.OstraneControl");
check(control.retries == 3, "retries is 3 without InitNew (got " + control.retries + ")");
control.xifFullPathName = examples + "\\demo.xif";
control.nxeFullPathName = examples + "\\demo.nxe";
var model = 0, firmware = 0, programId = "";
var result = control.ExtractXIFInformations(model, firmware, programId);
check(result == 0, "ExtractXIFInformations returns 0 (got " + result + ")");
result = control.ExtractNXEpid(programId);
check(result == 0, "ExtractNXEpid returns 0 (got " + result + ")");
control.xifFullPathName = examples + "\\missing.xif";
result = control.ExtractXIFInformations(0, 0, "");
check(result == 8, "a missing XIF file gives 8 (got " + result + ")");

WScript.Echo(failures == 0 ? "RESULT: OK" : "RESULT: " + failures + " FAILED");
