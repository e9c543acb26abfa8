// ostrane-config-server: a small IP-852 configuration server for rehearsals and tests
// (docs/ip852.md): it admits the members its member file lists and tells each the others.
//
//   ostrane-config-server --members FILE [--local ADDR[:PORT]] [--secret-file FILE]
//                         [--channel-timeout MS] [--timestamps clock|none]
//
// The member file holds one ADDR[:PORT] a line ('#' starts a comment). Prints "listening on
// ADDR:PORT" on stdout once bound and a line per registration on stderr; stops on SIGINT or
// SIGTERM with status 0. Status 1 when it cannot start, 64 for a bad command line.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <random>

#include "apps/ostrane-config-server/config_server.h"
#include "driver/cnip_digest.h"
#include "driver/ip852_secret.h"
#include "driver/udp_socket.h"

namespace {

using ostrane::driver::Ip852Endpoint;

constexpr int kExitSetupFailed = 1;
constexpr int kExitUsage = 64;

std::optional<std::vector<Ip852Endpoint>> ReadMembers(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read the member file " + path;
    return std::nullopt;
  }
  std::vector<Ip852Endpoint> members;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = line.substr(0, line.find('#'));
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    const auto endpoint =
        ostrane::driver::ParseIp852Endpoint(line, ostrane::driver::kIp852DefaultPort);
    if (!endpoint || endpoint->address == 0 || endpoint->port == 0) {
      error = path + ": line " + std::to_string(number) + ": not ADDR[:PORT]";
      return std::nullopt;
    }
    members.push_back(*endpoint);
  }
  return members;
}

std::uint64_t WallMillis() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

bool StopRequested(const sigset_t& signals) {
  const timespec now{0, 0};
  return sigtimedwait(&signals, nullptr, &now) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"A small IP-852 configuration server for rehearsals (docs/ip852.md)"};
  std::string membersFile, localText = "0.0.0.0:1629", secretFile, timestamps = "clock";
  std::uint16_t channelTimeout = 0;
  app.add_option("--members", membersFile, "File of the members: ADDR[:PORT] a line")->required();
  app.add_option("--local", localText, "Address and UDP port to listen on")->capture_default_str();
  app.add_option("--secret-file", secretFile, "Authentication secret (32 hex digits, mode 0600)");
  app.add_option("--channel-timeout", channelTimeout,
                 "Channel timeout sent to the members, ms; 0: they check no timestamps")
      ->capture_default_str();
  app.add_option("--timestamps", timestamps, "clock or none")
      ->check(CLI::IsMember({"clock", "none"}))
      ->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return e.get_exit_code() == 0 ? app.exit(e) : (app.exit(e), kExitUsage);
  }
  const auto local =
      ostrane::driver::ParseIp852Endpoint(localText, ostrane::driver::kIp852ConfigServerPort);
  if (!local) {
    std::cerr << "ostrane-config-server: --local needs ADDR[:PORT]\n";
    return kExitUsage;
  }
  std::string error;
  const auto members = ReadMembers(membersFile, error);
  std::optional<ostrane::driver::CnipSecret> secret;
  if (members && !secretFile.empty())
    secret = ostrane::driver::ReadCnipSecretFile(secretFile, error);
  const auto socket = members && (secretFile.empty() || secret)
                          ? ostrane::driver::UdpSocket::Bind(*local, error)
                          : nullptr;
  if (!socket) {
    std::cerr << "ostrane-config-server: " << error << '\n';
    return kExitSetupFailed;
  }

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);

  std::uint32_t session = 0;
  for (std::random_device entropy; session == 0;) session = entropy();
  std::map<std::uint64_t, std::uint32_t> sequences;  // per destination
  const bool stamp = timestamps == "clock";
  ostrane::configserver::ServerSettings settings{socket->local(), *members, channelTimeout};
  ostrane::configserver::ConfigServer server(
      settings,
      [&](ostrane::lon::CnipPacket packet, const Ip852Endpoint& to) {
        packet.session = session;
        packet.sequence = sequences[(std::uint64_t{to.address} << 16) | to.port]++;
        packet.timestamp = stamp ? static_cast<std::uint32_t>(WallMillis()) : 0;
        if (secret) {
          packet.flags |= ostrane::lon::kCnipFlagSecurity;
          packet.digest = ostrane::driver::ComputeCnipDigest(packet.Encode(), *secret);
        }
        ostrane::lon::Bytes datagram;
        packet.AppendTo(datagram);
        socket->SendTo(datagram, to);
      },
      WallMillis);

  std::cout << "listening on " << socket->local().ToString() << std::endl;
  std::vector<std::uint8_t> buffer(65536);
  while (!StopRequested(stop)) {
    if (!socket->WaitReadable(std::chrono::milliseconds(50))) continue;
    Ip852Endpoint sender;
    const auto size = socket->ReceiveFrom(buffer, sender);
    if (!size) continue;
    const auto decoded = ostrane::lon::DecodeDatagram({buffer.data(), *size});
    for (const ostrane::lon::CnipPacket& packet : decoded.packets) {
      if (secret &&
          !(packet.Secure() && packet.digest &&
            ostrane::driver::CnipDigestMatches(packet.Encode(), *secret, *packet.digest))) {
        std::cerr << "dropped a packet from " << sender.ToString() << ": no right digest\n";
        continue;
      }
      server.Take(packet, sender);
    }
    std::cerr << server.TakeLog() << std::flush;
  }
  if (secret) ostrane::driver::EraseCnipSecret(*secret);
  return 0;
}
