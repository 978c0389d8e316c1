#pragma once

// Default loopback ports of corvane-cloud. They match the `local` environment
// of the application's configuration (a test checks it); change both together.
namespace corvane::cloud {

struct CloudPorts {
    int identity = 18080;
    int api = 18081; // REST backend, app-version endpoint and the test control route
    int sync = 18082;
    int upload = 18083;
    int assistant = 12501;
    int crash = 18085;
    int speech = 18087;
};

// Path of the app-version endpoint on the API port.
inline constexpr const char *kAppVersionPath = "/app-version";

} // namespace corvane::cloud
