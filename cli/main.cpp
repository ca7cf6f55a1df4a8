/*
 * Hands the arguments after the program name to Run and returns its exit status.
 */
#include <string>
#include <vector>

#include "cli/front.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return lumra::Run(args);
}
