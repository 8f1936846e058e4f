// Private window manager configurations for the test rig. Both managers would otherwise pull
// windows towards screen edges and other windows (fluxbox within 10 px, openbox by
// resistance), and fluxbox on a fresh HOME sets a wallpaper whose helper fails on Xvfb and
// leaves an xmessage in the middle of the screen to snap to.
#include "ManagerConfig.h"

#include <fstream>
#include <sys/stat.h>

namespace KavoniTest {

namespace {

// The stream is opened with truncation, so a rerun replaces any earlier content. Success is judged
// after close, so a failure while flushing the text also gives false. An empty text still leaves
// an empty file.
bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return bool(out);
}

// Succeeds when the directory is made now, readable only by its owner (0700), or already exists as
// a directory. A plain file at the path, or a missing parent, gives false, so callers create each
// level of a nested path in turn.
bool makeDirectory(const std::string& path) {
    struct stat info;
    return mkdir(path.c_str(), 0700) == 0 ||
           (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

// Every file fluxbox would look for, so it copies nothing from the system on first start.
bool pinFluxbox(const std::string& home, ManagerLaunch& launch) {
    const std::string dir = home + "/.fluxbox";
    // Without the directory none of the files can be written, so this returns before anything is
    // put into launch.
    if (!makeDirectory(dir)) return false;
    const std::string init = dir + "/init";
    // Each file path in the init points back into the private directory and matches a file written
    // below, so fluxbox reads only what this function writes. The style is the one path that names
    // the system's own files.
    const std::string text = "session.configVersion: 13\n"
                             "session.menuFile: " +
                             dir +
                             "/menu\n"
                             "session.keyFile: " +
                             dir +
                             "/keys\n"
                             "session.appsFile: " +
                             dir +
                             "/apps\n"
                             "session.slitlistFile: " +
                             dir +
                             "/slitlist\n"
                             "session.styleFile: /usr/share/fluxbox/styles/Squared_for_Debian\n"
                             "session.styleOverlay: " +
                             dir +
                             "/overlay\n"
                             "session.screen0.rootCommand: \n"
                             "session.screen0.edgeSnapThreshold: 0\n"
                             "session.screen0.workspaces: 1\n"
                             "session.screen0.workspacewarping: false\n"
                             "session.screen0.opaqueMove: true\n"
                             "session.screen0.showwindowposition: false\n"
                             "session.screen0.autoRaise: false\n"
                             "session.screen0.clickRaises: true\n"
                             "session.screen0.focusModel: ClickFocus\n"
                             "session.screen0.focusNewWindows: true\n"
                             "session.screen0.windowPlacement: RowSmartPlacement\n"
                             "session.screen0.toolbar.visible: false\n"
                             "session.screen0.slit.autoHide: false\n"
                             "session.screen0.allowRemoteActions: false\n";
    // The keys keep the managers' usual title-bar handling for framed windows.
    const std::string keys = "OnTitlebar Mouse1 :MacroCmd {Raise} {Focus} {ActivateTab}\n"
                             "OnTitlebar Move1 :StartMoving\n"
                             "OnWindowBorder Move1 :StartMoving\n"
                             "OnLeftGrip Move1 :StartResizing bottomleft\n"
                             "OnRightGrip Move1 :StartResizing bottomright\n"
                             "OnWindow Mod1 Mouse1 :MacroCmd {Raise} {Focus} {StartMoving}\n";
    // The && chain stops at the first file that cannot be written, so when this is false the later
    // files may not exist. launch.arguments is still set below either way.
    bool ok = writeFile(init, text) && writeFile(dir + "/keys", keys) &&
              writeFile(dir + "/menu", "[begin] (fluxbox)\n[end]\n") &&
              writeFile(dir + "/windowmenu", "[begin]\n[end]\n") && writeFile(dir + "/apps", "") &&
              writeFile(dir + "/slitlist", "") &&
              // No wallpaper: its helper is what fails on a bare X server.
              writeFile(dir + "/overlay", "background: none\n");
    // "-rc" hands fluxbox this init file directly, alongside the private HOME.
    launch.arguments = {"-rc", init};
    return ok;
}

bool pinOpenbox(const std::string& home, ManagerLaunch& launch) {
    const std::string dir = home + "/.config/openbox";
    // .config has to exist before its openbox child, because makeDirectory makes only one level.
    if (!makeDirectory(home + "/.config") || !makeDirectory(dir)) return false;
    const std::string rc = dir + "/rc.xml";
    // The only part that is not literal is the menu path. It is spliced between two raw literals
    // so that rc.xml names exactly the menu.xml written below.
    const std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <resistance><strength>0</strength><screen_edge_strength>0</screen_edge_strength></resistance>
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy><center>yes</center><monitor>Primary</monitor></placement>
  <theme><name>Clearlooks</name><titleLayout>NLIMC</titleLayout></theme>
  <desktops><number>1</number><popupTime>0</popupTime></desktops>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
  <keyboard></keyboard>
  <mouse>
    <dragThreshold>1</dragThreshold>
    <context name="Frame"><mousebind button="A-Left" action="Drag"><action name="Move"/></mousebind></context>
    <context name="Titlebar">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Left" action="Drag"><action name="Move"/></mousebind>
    </context>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
  </mouse>
  <menu><file>)" + dir + R"(/menu.xml</file></menu>
</openbox_config>
)";
    // A root menu with no entries, so openbox has a menu file to load.
    const std::string menu = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_menu xmlns="http://openbox.org/3.4/menu"><menu id="root-menu" label="Openbox"/></openbox_menu>
)";
    // The arguments are set before either file is written. A false result can therefore come back
    // with launch already filled, and callers have to check the result before using launch.
    launch.arguments = {"--config-file", rc};
    return writeFile(rc, text) && writeFile(dir + "/menu.xml", menu);
}

// GNOME's settings from a key file of our own instead of dconf: no animations, new windows
// centred, and no tiling when a dragged window comes near an edge. The nested output's size.
bool pinMutter(const std::string& home, ManagerLaunch& launch) {
    const std::string dir = home + "/.config/glib-2.0/settings";
    // All three levels are created in order, because makeDirectory does not create parents.
    if (!makeDirectory(home + "/.config") || !makeDirectory(home + "/.config/glib-2.0") ||
        !makeDirectory(dir))
        return false;
    // These are pushed onto the base environment that pinManagerConfig already set, so they add to
    // the HOME and XDG entries instead of replacing them.
    launch.environment.push_back({"GSETTINGS_BACKEND", "keyfile"});
    launch.environment.push_back({"MUTTER_DEBUG_DUMMY_MODE_SPECS", "1100x900"});
    // The key file uses GSettings paths with slashes as group names. String values are quoted
    // ('click'), while booleans and numbers are bare.
    return writeFile(dir + "/keyfile", "[org/gnome/desktop/interface]\n"
                                       "enable-animations=false\n"
                                       "[org/gnome/mutter]\n"
                                       "edge-tiling=false\n"
                                       "center-new-windows=true\n"
                                       "dynamic-workspaces=false\n"
                                       "[org/gnome/desktop/wm/preferences]\n"
                                       "focus-mode='click'\n"
                                       "num-workspaces=1\n");
}

// KWin's own files: windows centred, no snapping or screen-edge actions, no animations.
bool pinKwin(const std::string& home, ManagerLaunch& launch) {
    // KWin's rc files sit directly in .config, the same directory the environment gives as
    // XDG_CONFIG_HOME.
    const std::string dir = home + "/.config";
    if (!makeDirectory(dir)) return false;
    // The output is the same 1100 by 900 as mutter's dummy mode, so both nested managers give
    // windows the same space.
    launch.arguments = {
        "--width",         "1100", "--height", "900", "--no-lockscreen", "--no-global-shortcuts",
        "--no-kactivities"};
    // kdeglobals is written only when kwinrc was written; the result is false if either fails.
    return writeFile(dir + "/kwinrc", "[Windows]\n"
                                      "Placement=Centered\n"
                                      "FocusPolicy=ClickToFocus\n"
                                      "BorderSnapZone=0\n"
                                      "WindowSnapZone=0\n"
                                      "CenterSnapZone=0\n"
                                      "ElectricBorderMaximize=false\n"
                                      "ElectricBorderTiling=false\n"
                                      "ElectricBorders=0\n"
                                      "[ElectricBorders]\n"
                                      "Top=None\nBottom=None\nLeft=None\nRight=None\n"
                                      "TopLeft=None\nTopRight=None\nBottomLeft=None\n"
                                      "BottomRight=None\n"
                                      "[Desktops]\n"
                                      "Number=1\n"
                                      "[Wayland]\n"
                                      "InputMethod=\n") &&
           writeFile(dir + "/kdeglobals", "[KDE]\nAnimationDurationFactor=0\n");
}

} // namespace

// This assignment replaces whatever environment the caller had in launch; the per-manager helpers
// then add to it. Names are matched exactly and case-sensitively. An unknown name returns true
// with only these variables set, and launch.arguments stays as the caller left it.
bool pinManagerConfig(const std::string& name, const std::string& home, ManagerLaunch& launch) {
    // Nothing of the real user's desktop leaks in: no XDG config, data, cache or autostart.
    launch.environment = {{"HOME", home},
                          {"XDG_CONFIG_HOME", home + "/.config"},
                          {"XDG_CONFIG_DIRS", home + "/.config"},
                          {"XDG_DATA_HOME", home + "/.local/share"},
                          {"XDG_CACHE_HOME", home + "/.cache"}};
    if (name == "fluxbox") return pinFluxbox(home, launch);
    if (name == "openbox") return pinOpenbox(home, launch);
    if (name == "mutter") return pinMutter(home, launch);
    if (name == "kwin") return pinKwin(home, launch);
    return true;
}

} // namespace KavoniTest
