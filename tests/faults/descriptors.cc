/*
 * Classifies a process's open descriptors by joining two views under /proc: the TCP tables map
 * socket inodes to port pairs, and the links under fd name the inode behind a descriptor. The
 * waiting variant repeats this count until at most one HTTP socket is left or its time runs out.
 * Nothing is kept between calls, so a result describes only the moment it was taken.
 */
#include "tests/faults/descriptors.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace tracker::testing {
namespace {

struct Ports {
  int local = 0;
  int remote = 0;
};

// "0100007F:0BB8" -> 3000
int PortOf(const std::string& address) {
  return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
}

// The TCP sockets of the process's network namespace by inode.
std::map<std::string, Ports> TcpSockets(pid_t pid) {
  std::map<std::string, Ports> sockets;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      // A line with fewer than ten fields leaves the inode empty and is skipped.
      if (!inode.empty()) sockets[inode] = {PortOf(local), PortOf(remote)};
    }
  }
  return sockets;
}

}  // namespace

Descriptors OpenDescriptors(pid_t pid, int database_port) {
  // Read before the descriptors are walked: a socket opened in between is not found here and
  // counts as other.
  const std::map<std::string, Ports> sockets = TcpSockets(pid);
  std::set<std::string> database_sockets;
  Descriptors count;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    // "socket:[12345]" has 14 characters, so substr(8, 5) leaves 12345. An unreadable link gives
    // an empty target, which counts as other.
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    // "socket:[12345]"
    const auto socket = target.starts_with("socket:[")
                            ? sockets.find(target.substr(8, target.size() - 9))
                            : sockets.end();
    if (socket == sockets.end()) {
      ++count.other;
    } else if (socket->second.local == 3000) {
      ++count.http;
    } else if (socket->second.remote == database_port) {
      // Keyed by inode, so duplicated descriptors of one connection count once, while http counts
      // each descriptor.
      database_sockets.insert(socket->first);
    } else {
      ++count.other;
    }
  }
  count.database = static_cast<int>(database_sockets.size());
  return count;
}

Descriptors DescriptorsOnceIdle(pid_t pid, int database_port, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  Descriptors count = OpenDescriptors(pid, database_port);
  while (count.http > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    count = OpenDescriptors(pid, database_port);
  }
  // After the deadline http may still be above 1; callers have to check it.
  return count;
}

}  // namespace tracker::testing
