// The tests of ostrane.dll, run under Wine by scripts/test-windows:
//   ostrane_windows_test.exe --dll <ostrane.dll> --examples <examples folder>
//       [--ip852-peer 127.0.0.1:PORT --ip852-secret <secret file>] [gtest options]
// with Windows paths. The DLL must be registered (regsvr32) before the run. The Ip852* tests
// need simulated devices on the peer address, which the runner starts.
#include <gtest/gtest.h>
#include <ole2.h>

#include <cwchar>

#include "com_test_support.h"

int wmain(int argc, wchar_t** argv) {
  ostrane::windows::test::Paths paths;
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    if (i + 1 < argc && std::wcscmp(argv[i], L"--dll") == 0) {
      paths.dll = argv[++i];
    } else if (i + 1 < argc && std::wcscmp(argv[i], L"--examples") == 0) {
      paths.examples = argv[++i];
    } else if (i + 1 < argc && std::wcscmp(argv[i], L"--ip852-peer") == 0) {
      paths.ip852Peer = argv[++i];
    } else if (i + 1 < argc && std::wcscmp(argv[i], L"--ip852-secret") == 0) {
      paths.ip852Secret = argv[++i];
    } else {
      arguments.push_back(ostrane::windows::test::Narrow(argv[i]));
    }
  }
  ostrane::windows::test::SetTestPaths(paths);
  std::vector<char*> gtestArguments;
  for (std::string& a : arguments) gtestArguments.push_back(a.data());
  int gtestCount = static_cast<int>(gtestArguments.size());
  testing::InitGoogleTest(&gtestCount, gtestArguments.data());
  if (paths.dll.empty() || paths.examples.empty()) {
    std::fprintf(stderr, "usage: ostrane_windows_test --dll <ostrane.dll> --examples <folder>\n");
    return 2;
  }

  // OLE, not COM alone: the form container tests embed the control (OleCreate, OleLoad). The
  // thread is a single-threaded apartment, as OleInitialize makes it.
  if (FAILED(OleInitialize(nullptr))) return 3;
  const int result = RUN_ALL_TESTS();
  OleUninitialize();
  return result;
}
