// main.cpp: instub, the installer builder's command line.
#include <cstdio>

#include "instub/commands.hpp"

int main(int argc, char** argv) {
    CLI::App app{"instub: build, run and inspect self-extracting DOS installers"};
    app.set_version_flag("--version", std::string("instub ") + INSTUB_VERSION);
    app.require_subcommand(1);
    int status = 0;
    add_run_command(app, &status);
    add_pack_command(app, &status);
    add_list_command(app, &status);
    add_verify_command(app, &status);
    add_extract_command(app, &status);
    add_stub_command(app, &status);
    add_dosbox_command(app, &status);
    add_shot_command(app, &status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error);
    }
    return status;
}
