// SPDX-License-Identifier: GPL-3.0-or-later
// The installation, the Debian package and the files that travel with the sources.
#include <gtest/gtest.h>

#include <sstream>

#include "CliProgram.h"
#include "TempFolder.h"

// Each test drives outside commands through Shell and judges them by exit status, captured text
// and the files they leave. The build tree named by DORVALEX_BUILD_DIR must already be built,
// since the tests install, pack and run what is in it. Installs and packages go into a fresh
// TempFolder per run, so the tests share no output and may run in any order. Absent Debian tools
// lead to a skip, whereas the desktop and metainfo validators are required once the window program
// is built.
TEST(InstallTest, InstallsEveryFileIntoAPrefixAndTheMetadataIsValid) {
    TempFolder prefix;
    // ASSERT rather than EXPECT: the checks below read the installed tree and would fail one by
    // one without it.
    ASSERT_EQ(Shell("cmake --install '" DORVALEX_BUILD_DIR "' --prefix '" + prefix.path() + "'"),
              0);
    std::vector<std::string> files = {
        "bin/dorvalex-cli",
        "share/man/man1/dorvalex-cli.1",
        "share/doc/dorvalex/LICENSE",
        // Not /usr or /usr/local: where systemctl --user looks below ~/.local.
        "share/systemd/user/dorvalex-watch@.service",
        // Where bash-completion, zsh and fish look below a prefix.
        "share/bash-completion/completions/dorvalex-cli",
        "share/zsh/site-functions/_dorvalex-cli",
        "share/fish/vendor_completions.d/dorvalex-cli.fish",
    };
#ifdef DORVALEX_WITH_WINDOW_BUILT
    // The desktop entry, the metainfo, the icons and the Icon= key must agree on this one id.
    const std::string id = "io.github.dorvalex.Dorvalex";
    for (const char* file : {"bin/dorvalex", "share/man/man1/dorvalex.1"}) {
        files.push_back(file);
    }
    files.push_back("share/applications/" + id + ".desktop");
    files.push_back("share/metainfo/" + id + ".metainfo.xml");
    files.push_back("share/icons/hicolor/scalable/apps/" + id + ".svg");
    // 16 gives share/icons/hicolor/16x16/apps/io.github.dorvalex.Dorvalex.png.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string s = std::to_string(size);
        files.push_back("share/icons/hicolor/" + s + "x" + s + "/apps/" + id + ".png");
    }
#endif
    // EXPECT lets the loop go on, so one run names all missing files.
    for (const std::string& file : files) {
        EXPECT_TRUE(Exists(prefix / file)) << file;
    }
    const std::string unit = ReadFile(prefix / "share/systemd/user/dorvalex-watch@.service");
    // The unit must hold the absolute path of the program under the prefix given at install time:
    // for /tmp/x that is ExecStart=/tmp/x/bin/dorvalex-cli. systemd replaces %f with the unescaped
    // instance name as a path, the folder to watch.
    EXPECT_NE(unit.find("ExecStart=" + (prefix / "bin/dorvalex-cli") + " --watch %f"),
              std::string::npos);
    // With this setting systemd does not restart the service after exit status 2, whatever
    // Restart= says.
    EXPECT_NE(unit.find("RestartPreventExitStatus=2"), std::string::npos);
    EXPECT_NE(ReadFile(prefix / "share/doc/dorvalex/LICENSE").find("GNU GENERAL PUBLIC LICENSE"),
              std::string::npos);
#ifdef DORVALEX_WITH_WINDOW_BUILT
    std::string out;
    EXPECT_EQ(Shell("desktop-file-validate '" +
                        (prefix / ("share/applications/" + id + ".desktop")) + "'",
                    &out),
              0)
        << out;
    // --no-net keeps the result independent of a network connection.
    EXPECT_EQ(Shell("appstreamcli validate --no-net --pedantic '" +
                        (prefix / ("share/metainfo/" + id + ".metainfo.xml")) + "'",
                    &out),
              0)
        << out;
    // Icon= takes a theme name without folder or extension, which is why it equals the base name
    // of the icons above.
    EXPECT_NE(ReadFile(prefix / ("share/applications/" + id + ".desktop")).find("Icon=" + id),
              std::string::npos);
#endif
}

TEST(InstallTest, TheSystemPrefixesPutTheUnitWhereSystemdLooks) {
    for (const char* prefix : {"/usr", "/usr/local"}) {
        TempFolder root;
        // DESTDIR is put in front of the prefix, so /usr/local lands in <root>/usr/local and the
        // test needs no rights on the real system.
        ASSERT_EQ(Shell("DESTDIR='" + root.path() +
                        "' cmake --install '" DORVALEX_BUILD_DIR "' --prefix " + prefix),
                  0);
        EXPECT_TRUE(Exists(root.path() + prefix + "/lib/systemd/user/dorvalex-watch@.service"))
            << prefix;
        // Debian's zsh reads packages' completions from vendor-completions, the
        // administrator's from /usr/local/share/zsh/site-functions.
        EXPECT_TRUE(Exists(root.path() + prefix +
                           (std::string(prefix) == "/usr" ? "/share/zsh/vendor-completions"
                                                          : "/share/zsh/site-functions") +
                           "/_dorvalex-cli"))
            << prefix;
    }
}

// cpack -G DEB: a package with its dependencies computed from the binaries, in the layout
// Debian's policy asks for, which lintian checks.
TEST(InstallTest, TheDebianPackageHoldsEverythingAndPassesLintian) {
    std::string out;
    if (Shell("command -v dpkg-deb && command -v dpkg-shlibdeps && command -v cpack", &out) != 0) {
        GTEST_SKIP() << "no dpkg-deb here";
    }
    TempFolder work;
    // The search below looks in the work folder, so cpack has to run from there.
    ASSERT_EQ(Shell("cd '" + work.path() +
                        "' && cpack -G DEB --config '" DORVALEX_BUILD_DIR "/CPackConfig.cmake'",
                    &out),
              0)
        << out;
    std::string deb;
    for (const std::string& name : ListNames(work.path())) {
        // The size check comes first because size() - 4 would wrap around for a shorter name and
        // make substr throw.
        if (name.size() > 4 && name.substr(name.size() - 4) == ".deb") {
            deb = work / name;
        }
    }
    ASSERT_FALSE(deb.empty()) << out;
    std::string contents, control;
    ASSERT_EQ(Shell("dpkg-deb -c '" + deb + "'", &contents), 0);
    ASSERT_EQ(Shell("dpkg-deb -f '" + deb + "'", &control), 0);
    // dpkg-deb -c lists paths with a leading "./". Manual pages and the changelog are expected
    // compressed here, unlike in the plain install. The comma inside the #ifdef keeps the list
    // valid with and without the window program.
    for (const char* file :
         {"./usr/bin/dorvalex-cli", "./usr/lib/systemd/user/dorvalex-watch@.service",
          "./usr/share/man/man1/dorvalex-cli.1.gz", "./usr/share/doc/dorvalex/copyright",
          "./usr/share/doc/dorvalex/changelog.gz",
          "./usr/share/bash-completion/completions/dorvalex-cli",
          "./usr/share/zsh/vendor-completions/_dorvalex-cli",
          "./usr/share/fish/vendor_completions.d/dorvalex-cli.fish"
#ifdef DORVALEX_WITH_WINDOW_BUILT
          ,
          "./usr/bin/dorvalex", "./usr/share/man/man1/dorvalex.1.gz",
          "./usr/share/metainfo/io.github.dorvalex.Dorvalex.metainfo.xml",
          "./usr/share/icons/hicolor/scalable/apps/io.github.dorvalex.Dorvalex.svg"
#endif
         }) {
        EXPECT_NE(contents.find(file), std::string::npos) << file << "\n" << contents;
    }
    // The plain install does ship LICENSE, so the package has to leave it out.
    EXPECT_EQ(contents.find("/LICENSE"), std::string::npos) << "the copyright file names it";
    EXPECT_NE(control.find("Package: dorvalex"), std::string::npos) << control;
    EXPECT_NE(control.find("Section: utils"), std::string::npos) << control;
    EXPECT_NE(control.find("Maintainer: "), std::string::npos) << control;
    EXPECT_NE(control.find("libc6"), std::string::npos) << control;  // from the binaries
#ifdef DORVALEX_WITH_WINDOW_BUILT
    // A substring search, so a package name with a suffix, such as libqt6widgets6t64, matches too.
    EXPECT_NE(control.find("libqt6widgets6"), std::string::npos) << control;
#endif
    EXPECT_NE(control.find("Description: Sort the files of a folder"), std::string::npos)
        << control;

    if (Shell("command -v lintian", &out) != 0) {
        // The checks above have already run, and a failure among them still fails the test despite
        // the skip.
        GTEST_SKIP() << "no lintian here (scripts/deps.sh test installs it)";
    }
#ifdef DORVALEX_SANITIZED
    // A sanitizer build leaves out the checked libc calls on purpose.
    const std::string suppressed = " --suppress-tags hardening-no-fortify-functions";
#else
    const std::string suppressed;
#endif
    // The exit status is ignored because the verdict comes from the lines below. A display limit
    // of 0 lifts the cap on repeated tags, so each finding is printed.
    Shell("lintian --tag-display-limit 0" + suppressed + " '" + deb + "'", &out);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 tests for a prefix: "W: dorvalex: ..." fails, while "I: ..." or an
        // "E: " further along the line passes.
        EXPECT_FALSE(line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) << line;
    }
}

#ifdef DORVALEX_WITH_WINDOW_BUILT
TEST(WindowProgramTest, HelpVersionAndNoDisplay) {
    const std::string window = DORVALEX_BUILD_DIR "/dorvalex";
    std::string out;
    EXPECT_EQ(Shell("'" + window + "' --help", &out), 0);
    EXPECT_NE(out.find("Usage: dorvalex [FOLDER [COPY]]"), std::string::npos) << out;
    EXPECT_EQ(Shell("'" + window + "' --version", &out), 0);
    EXPECT_EQ(out.rfind("dorvalex ", 0), 0u) << out;
    // run.sh without a display says so at once, before building anything.
    EXPECT_EQ(Shell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" DORVALEX_SOURCE_DIR
                    "/run.sh'",
                    &out),
              1);
    EXPECT_NE(out.find("no display"), std::string::npos) << out;
    // The message must also offer the ways out: the command line program and Qt's offscreen
    // platform.
    EXPECT_NE(out.find("dorvalex-cli"), std::string::npos) << out;
    EXPECT_NE(out.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << out;
}
#endif

// Every source, build and data file names its licence.
TEST(LicenceTest, EveryFileCarriesAnSpdxLine) {
    std::string out;
    // git ls-files limits the check to tracked files, the first grep picks them by the end of
    // their path, and grep -L prints those lacking the line. A new file is therefore not checked
    // until it is added to git.
    const std::string command =
        "cd '" DORVALEX_SOURCE_DIR
        "' && git ls-files 2>/dev/null | grep -E "
        "'(\\.(cpp|h|cmake|sh|1|in|desktop|xml)|CMakeLists.txt|/run|run.sh|test.sh)$' | "
        "xargs grep -L 'SPDX-License-Identifier: GPL-3.0-or-later'";
    // The exit status is not used, as its meaning for grep -L differs between grep versions; the
    // printed names decide.
    Shell(command, &out);
    EXPECT_EQ(out, "") << "files without an SPDX line";
}
