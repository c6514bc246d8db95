// Sign-ins under load: a burst of wrong passwords from many client addresses
// is throttled (429) and, past the password checks that may be under way,
// turned away at once (503), while the other routes keep answering and the
// service's memory stays bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/auth/fixture.h"

namespace tracker::testing {
namespace {

constexpr long kMemoryBudgetKiB = 96 * 1024;

// Under AddressSanitizer (the debug preset) the service's memory is mostly the
// sanitizer's shadow and quarantine: the budget holds for the real build.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kMemoryIsTheService = false;
#else
constexpr bool kMemoryIsTheService = true;
#endif

// One request sent at once from its own loopback address; its answer is read later.
class PendingLogin {
 public:
  PendingLogin(const std::string& source, int port, const std::string& body) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &address.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    const std::string request =
        "POST /api/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
        "Content-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    sent_ = ::write(fd_, request.data(), request.size()) == static_cast<ssize_t>(request.size());
  }
  ~PendingLogin() { ::close(fd_); }
  PendingLogin(const PendingLogin&) = delete;
  PendingLogin& operator=(const PendingLogin&) = delete;

  bool sent() const { return sent_; }

  // The whole answer, read until the service closes the connection.
  std::string Answer() {
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    return answer;
  }

 private:
  int fd_ = -1;
  bool sent_ = false;
};

int StatusOf(const std::string& answer) {
  return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

bool HasHeader(const std::string& answer, std::string_view header) {
  return answer.find("\r\n" + std::string(header) + "\r\n") != std::string::npos ||
         answer.find("\r\n" + std::string(header)) != std::string::npos;
}

// Peak resident memory of a process, in KiB.
long PeakMemoryKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// The groups of one burst: logins for one name from many addresses, distinct
// names from many addresses, and distinct names from one address.
enum Group { kOneLogin, kManyLogins, kOneAddress };

TEST_F(SignInTest, ABurstOfWrongPasswordsIsThrottledAndTurnedAway) {
  AddUser("alice", "pw");
  const std::string token = SignIn("alice", "pw");
  std::map<int, int> totals;  // status -> answers, over every burst

  // Whether a 503 comes depends on how fast the answers are made, so bursts
  // are sent (each from fresh names and addresses) until one has shown both.
  for (int burst = 1; burst <= 5 && !(totals[429] > 0 && totals[503] > 0); ++burst) {
    std::vector<std::pair<Group, std::unique_ptr<PendingLogin>>> logins;
    const std::string tag = std::to_string(burst);
    for (int i = 0; i < 200; ++i) {
      const Group group = i < 60 ? kOneLogin : i < 140 ? kManyLogins : kOneAddress;
      const std::string source = group == kOneAddress ? "127.3." + tag + ".1"
                                                      : "127." + std::to_string(group + 1) + "." +
                                                            tag + "." + std::to_string(i + 1);
      const std::string login =
          group == kOneLogin ? "victim-" + tag : "user-" + tag + "-" + std::to_string(i);
      logins.emplace_back(group,
                          std::make_unique<PendingLogin>(source, port_, LoginBody(login, "bad")));
      ASSERT_TRUE(logins.back().second->sent()) << source;
    }
    // The other routes answer while the checks are under way.
    EXPECT_EQ(Call("GET", "/api/projects", token).status, 200);
    EXPECT_EQ(Get("/projects").status, 200);

    std::map<Group, std::map<int, int>> counts;
    for (auto& [group, login] : logins) {
      const std::string answer = login->Answer();
      const int status = StatusOf(answer);
      ++counts[group][status];
      ++totals[status];
      switch (status) {
        case 401:
          EXPECT_NE(answer.find("invalid login or password"), std::string::npos) << answer;
          break;
        case 429:
          EXPECT_NE(answer.find("too many login attempts"), std::string::npos) << answer;
          EXPECT_TRUE(HasHeader(answer, "Retry-After: ")) << answer;
          break;
        case 503:
          EXPECT_TRUE(HasHeader(answer, "Retry-After: 1\r\n")) << answer;
          break;
        default:
          ADD_FAILURE() << answer;
      }
    }
    EXPECT_LE(counts[kOneLogin][401], 5) << "burst " << burst;
    EXPECT_LE(counts[kOneAddress][401], 20) << "burst " << burst;
    EXPECT_EQ(counts[kManyLogins][429], 0) << "burst " << burst;
  }
  EXPECT_GT(totals[429], 0);
  EXPECT_GT(totals[503], 0);
  EXPECT_EQ(Call("GET", "/api/session", token).status, 200);
  EXPECT_EQ(Login("alice", "pw").status, 201);  // nothing of the bursts holds alice back

  const long peak = PeakMemoryKiB(service_->process().pid());
  EXPECT_GT(peak, 0);
  if (kMemoryIsTheService) {
    EXPECT_LT(peak, kMemoryBudgetKiB) << "peak resident memory " << peak << " KiB";
  }
  std::cout << "peak resident memory " << peak << " KiB; answers:";
  for (const auto& [status, count] : totals) std::cout << " " << status << "x" << count;
  std::cout << "\n";
}

}  // namespace
}  // namespace tracker::testing
