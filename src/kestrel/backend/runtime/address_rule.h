#pragma once
// Which cloud and model service addresses the program will talk to. The phone number,
// the activity records and the model API key travel in every request, so they may go in
// clear text only to this computer itself; every other host must be reached over HTTPS,
// where the client verifies the certificate.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// 127.0.0.0/8, ::1 (also written as [::1] or ::ffff:127.x.y.z) and "localhost".
bool is_loopback_host(std::string_view host);

// Absent when `url` may serve as a service address: https:// with a host, or http:// with
// a loopback host. Otherwise the reason it is refused (a line for the console).
std::optional<std::string> service_address_problem(std::string_view url);

// Console lines for each refused address of the two, empty when both are usable.
// `label` names the address for the user ("云端服务地址"), `env_name` the variable that
// sets it.
struct ServiceAddress {
  std::string label;
  std::string env_name;
  std::string url;
};
std::vector<std::string> refused_service_addresses(const std::vector<ServiceAddress>& addresses);

}  // namespace kestrel
