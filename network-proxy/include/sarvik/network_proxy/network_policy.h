#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace sarvik::network_proxy {

// How a request reached the proxy.
enum class NetworkProtocol : uint8_t {
  Http = 0,
  HttpsConnect = 1,
  Socks5Tcp = 2,
  Socks5Udp = 3,
};

// "http", "https_connect", "socks5_tcp", "socks5_udp": the audit event's and blocked body's names.
std::string_view protocol_name(NetworkProtocol protocol);

// Who settled a refusal.
enum class NetworkDecisionSource : uint8_t {
  BaselinePolicy = 0,
  ModeGuard = 1,
  ProxyState = 2,
  Decider = 3,
};

std::string_view source_name(NetworkDecisionSource source);

class NetworkDecision {
 public:
  enum class Kind { Allow, Deny, Ask };

  // Fails closed: a decision nobody set is a refusal.
  NetworkDecision() : NetworkDecision(Kind::Deny, "policy_denied", NetworkDecisionSource::Decider) {}

  static NetworkDecision allow() { return NetworkDecision(Kind::Allow, {}, NetworkDecisionSource::Decider); }
  // A refusal by the decider; an empty reason becomes "policy_denied".
  static NetworkDecision deny(std::string_view reason);
  static NetworkDecision deny_with_source(std::string_view reason, NetworkDecisionSource source);
  static NetworkDecision ask(std::string_view reason, NetworkDecisionSource source);

  Kind kind() const { return kind_; }
  bool is_allow() const { return kind_ == Kind::Allow; }
  // Meaningful for Deny and Ask only.
  const std::string& reason() const { return reason_; }
  NetworkDecisionSource source() const { return source_; }
  // "allow", "deny" or "ask".
  std::string_view word() const;

  friend bool operator==(const NetworkDecision&, const NetworkDecision&) = default;

 private:
  NetworkDecision(Kind kind, std::string reason, NetworkDecisionSource source)
      : kind_(kind), reason_(std::move(reason)), source_(source) {}

  Kind kind_;
  std::string reason_;
  NetworkDecisionSource source_;
};

// A value that can be set once and read by anyone holding the cell.
template <class T>
class OnceCell {
 public:
  // False when a value was already set (the first one stays).
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;  // guarded by mutex_
};

// Why a request was given up; published through a request's cancellation cell.
struct NetworkRequestCancellationReason {
  std::string reason;
};

struct NetworkPolicyRequest {
  NetworkProtocol protocol = NetworkProtocol::Http;
  std::string host;  // as the front end extracted it, not normalised
  uint16_t port = 0;
  std::optional<std::string> client_addr;
  std::optional<std::string> method;
  std::optional<std::string> environment_id;
  std::optional<std::string> execution_id;
  // Set by the HTTP front end when the client goes away, so a long decision can notice.
  std::shared_ptr<OnceCell<std::chrono::nanoseconds>> disconnect_elapsed;
  std::shared_ptr<OnceCell<NetworkRequestCancellationReason>> cancellation_reason;
};

// Settles hosts the proxy configuration does not. Called concurrently from many connection
// tasks; deciding cannot fail (failures are decisions).
class NetworkPolicyDecider {
 public:
  virtual ~NetworkPolicyDecider() = default;
  virtual boost::asio::awaitable<NetworkDecision> decide(NetworkPolicyRequest request) = 0;
};

// A decider made of a function.
class FunctionDecider final : public NetworkPolicyDecider {
 public:
  using Function = std::function<boost::asio::awaitable<NetworkDecision>(NetworkPolicyRequest)>;
  explicit FunctionDecider(Function function) : function_(std::move(function)) {}
  boost::asio::awaitable<NetworkDecision> decide(NetworkPolicyRequest request) override {
    return function_(std::move(request));
  }

 private:
  Function function_;
};

using SharedNetworkPolicyDecider = std::shared_ptr<NetworkPolicyDecider>;

}  // namespace sarvik::network_proxy
