#pragma once

// Default loopback ports of corvane-cloud. They match the `local` environment
// of the application's configuration; change both together.
namespace corvane::cloud {

struct CloudPorts {
    int identity = 18081;
    int api = 18082; // REST backend, app-version endpoint and the test control route
    int sync = 18083;
    int upload = 18084;
    int assistant = 18085;
    int crash = 18086;
    int speech = 18087;
};

// Path of the app-version endpoint on the API port.
inline constexpr const char *kAppVersionPath = "/app-version";

} // namespace corvane::cloud
