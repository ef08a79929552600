// quorvane-web: the program behind a web page. Parses the options and runs
// the gateway.

#include <cstdio>
#include <string>

#include "options.h"
#include "server.h"

int main(int argc, char** argv) {
  WebOptions options;
  std::string message;
  int status = 0;
  if (!parse_web_options(argc, argv, options, message, status)) {
    std::fputs(message.c_str(), status == 0 ? stdout : stderr);
    return status;
  }
  return run_gateway(options);
}
