#!/usr/bin/python3
"""Drives the program's window as a screen reader sees it: widgets are found
through the accessibility tree (AT-SPI) by role and text, and pressed with
xdotool. Runs on an X server with a session bus already up.

Three roads, each ending in a copy with nothing ticked into a folder typed
into the folder dialog, waiting for the copy to end:
  fast    choose the partition row, fast scan, wait for the result page,
          expand the folder;
  search  double-click the disk row of a disk whose table lost its NTFS
          partition, wait for the search's result page, expand the found
          partition;
  record  choose an Ext4 partition, fast scan, open its folders (each ends
          with its own text on the status line), save the result as a record
          under the name the dialog offers, close through the title bar,
          start the program again, find the record listed in the open
          dialog, open it, see the same rows;
  full    right-click the row of a disk whose table was wiped, 完全扫描, accept
          the scan-range window, wait for the full scan's result page with
          the FAT32 and Ext4 partitions it found, expand the FAT32 one and
          the files found by type; after the copy the navigation buttons
          show each page under its own step text, back and forth.
The folders road ends without a copy:
  folders choose the NTFS partition of a disk with a folder of 2,100 files,
          fast scan, open that folder and a small one: the status line ends
          with each folder's own text.
Every step checks what the window shows and keeps a picture; at each picture
every descriptor the program holds on the image must be open read-only.

usage: road_driver.py PROGRAM IMAGE WORKDIR SAVEDIR PICTURE_PREFIX [fast|search|full|record|folders]
exit: 0 done, 1 the road failed, 77 the program never met the desktop
"""
import os
import signal
import subprocess
import sys
import time

import pyatspi

PROGRAM, IMAGE, WORK, SAVE, PICTURES = sys.argv[1:6]
ROAD = sys.argv[6] if len(sys.argv) > 6 else "fast"
STEP = 0
# The program and its main window while it runs; whether a scan has left the
# first page, and how many of the program's descriptors on the image the
# pictures have seen since.
PROGRAM_PROC = None
PROGRAM_WINDOW = None
SCAN_STARTED = False
IMAGE_FDS_SEEN = 0


def log(*parts):
    print("road:", *parts, flush=True)


def picture(name):
    """Keeps the screen as PREFIX-NN-name.png."""
    global STEP
    STEP += 1
    path = "%s-%02d-%s.png" % (PICTURES, STEP, name)
    # Not `xwd -root`: the root's own pixels hold zeros where the modal
    # dialogs are (message boxes, file dialogs came out as black boxes), while
    # each dialog window read by itself holds what it shows. import reads
    # every viewable window by itself and lays them in stacking order.
    subprocess.run(["import", "-silent", "-window", "root", path], timeout=60, check=True)
    log("picture", path)
    if name != "failed":
        readonly_on_image()


def image_descriptors(pid, image):
    """(fd, flags) of each descriptor of pid whose link resolves to image."""
    found = []
    fd_dir = "/proc/%d/fd" % pid
    try:
        fds = os.listdir(fd_dir)
    except OSError:
        return found
    for fd in fds:
        link = os.path.join(fd_dir, fd)
        try:
            if os.path.realpath(link) != image:
                continue
            with open("/proc/%d/fdinfo/%s" % (pid, fd)) as info:
                flags = next(int(line.split()[1], 8) for line in info if line.startswith("flags:"))
            # A descriptor closed and reused between the two reads is not the image's.
            if os.path.realpath(link) != image:
                continue
        except (OSError, StopIteration, ValueError):
            continue
        found.append((int(fd), flags))
    return found


def readonly_on_image():
    """Fails the road when the program holds the image open for writing."""
    global IMAGE_FDS_SEEN, SCAN_STARTED
    if PROGRAM_PROC is None or PROGRAM_PROC.poll() is not None:
        return
    held = image_descriptors(PROGRAM_PROC.pid, os.path.realpath(IMAGE))
    if not SCAN_STARTED:
        try:
            SCAN_STARTED = not step_text(PROGRAM_WINDOW).startswith("步骤：1/4")
        except Exception:
            pass
    if SCAN_STARTED:
        IMAGE_FDS_SEEN += len(held)
    log("descriptors on the image: %d checked %s%s" % (len(held), ["%d:%o" % h for h in held],
                                                       "" if SCAN_STARTED else " (no scan yet)"))
    written = [fd for fd, flags in held if (flags & 3) != os.O_RDONLY]
    if written:
        fail("the program holds the image open for writing on descriptors %s" % written)


def fail(message, root=None):
    log("FAILED:", message)
    if root is not None:
        dump(root)
    try:
        picture("failed")
    except Exception as error:  # the picture is a help, not the verdict
        log("no picture:", error)
    raise SystemExit(1)


def dump(acc, depth=0, out=None):
    """The accessible tree as text, for the log of a failed step."""
    if depth > 30:
        return
    try:
        showing = acc.getState().contains(pyatspi.STATE_SHOWING)
        log("  " * depth + "%s '%s'%s" % (acc.getRoleName(), acc.name, "" if showing else " (hidden)"))
        for child in acc:
            if child is not None:
                dump(child, depth + 1)
    except Exception as error:
        log("  " * depth + "? %s" % error)


def walk(acc, depth=0):
    if acc is None or depth > 40:
        return
    yield acc
    try:
        children = list(acc)
    except Exception:
        return
    for child in children:
        yield from walk(child, depth + 1)


def showing(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def find_all(root, role=None, name=None, prefix=None, visible=True):
    found = []
    for acc in walk(root):
        try:
            if role is not None and acc.getRole() != role:
                continue
            if name is not None and acc.name != name:
                continue
            if prefix is not None and not (acc.name or "").startswith(prefix):
                continue
        except Exception:
            continue
        if visible and not showing(acc):
            continue
        found.append(acc)
    return found


def wait_for(what, probe, seconds):
    """Polls probe until it answers something true; bounded."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            answer = probe()
        except Exception:
            answer = None
        if answer:
            return answer
        time.sleep(0.2)
    return None


def centre(acc):
    x, y, w, h = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if w <= 0 or h <= 0:
        fail("no place on screen for %s '%s'" % (acc.getRoleName(), acc.name))
    return x + w // 2, y + h // 2


def click(acc, double=False, button=1):
    x, y = centre(acc)
    args = ["xdotool", "mousemove", "--sync", str(x), str(y), "click"]
    if double:
        args += ["--repeat", "2", "--delay", "80"]
    args.append(str(button))
    subprocess.run(args, timeout=20, check=True)


def key(*names):
    subprocess.run(["xdotool", "key", "--delay", "60"] + list(names), timeout=20, check=True)


# ---- the program and the desktop -------------------------------------------

def app_on_desktop(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def start_program(run=1):
    """Starts the program until it registers on the desktop; None after three tries.
    run numbers the starts of one road, so each keeps its own log."""
    global PROGRAM_PROC, PROGRAM_WINDOW
    # Registration is probed by process id; a program that ends stops the road.
    for attempt in range(1, 4):
        name = "program-%d.log" % attempt if run == 1 else "program-run%d-%d.log" % (run, attempt)
        logfile = open(os.path.join(WORK, name), "w")
        env = dict(os.environ, RECOVER_DISKS=IMAGE, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_QPA_PLATFORM="xcb")
        proc = subprocess.Popen([PROGRAM], cwd=os.path.join(WORK, "cwd"), env=env,
                                stdout=logfile, stderr=subprocess.STDOUT, start_new_session=True)
        app = wait_for("registration", lambda: proc.poll() is not None or app_on_desktop(proc.pid), 30)
        if proc.poll() is not None:
            # A program that ended is a failure, not a desktop that missed it.
            log("the program ended (%s) before its window showed" % proc.returncode)
            with open(logfile.name) as early:
                log(early.read()[-2000:])
            raise SystemExit(1)
        if app is not None:
            # The main window shows once the splash is gone.
            window = wait_for("main window", lambda: main_window(app), 60)
            if window is not None:
                log("program registered on attempt", attempt)
                # The descriptors checked at each picture are this process's.
                PROGRAM_PROC, PROGRAM_WINDOW = proc, window
                return proc, app, window
        log("attempt", attempt, "did not register; starting again")
        stop(proc)
    return None


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(10)


def main_window(app):
    for win in app:
        if win is not None and "Quorvin" in (win.name or "") and showing(win):
            return win
    return None


# ---- what the window shows ------------------------------------------------

def step_text(window):
    # The step label ends the road with the copy's own verdict.
    for prefix in ("步骤：", "文件已全部复制完成", "文件复制已终止"):
        labels = find_all(window, pyatspi.ROLE_LABEL, prefix=prefix)
        if labels:
            return labels[0].name
    return ""


def tree_with_header(window, header):
    for acc in walk(window):
        try:
            if acc.getRole() not in (pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TREE, pyatspi.ROLE_TABLE):
                continue
            if not showing(acc):
                continue
            table = acc.queryTable()
            for c in range(table.nColumns):
                if table.getColumnDescription(c) == header:
                    return acc
        except Exception:
            continue
    return None


def rows(tree):
    """The first column's texts of the rows the tree shows."""
    table = tree.queryTable()
    texts = []
    for r in range(table.nRows):
        cell = table.getAccessibleAt(r, 0)
        if cell is not None:
            texts.append(cell.name)
    return texts


def cell_named(tree, text):
    table = tree.queryTable()
    for r in range(table.nRows):
        cell = table.getAccessibleAt(r, 0)
        if cell is not None and text in (cell.name or ""):
            return cell
    return None


def row_holding(tree, text):
    """The first cell of the first row any of whose cells holds text."""
    table = tree.queryTable()
    for r in range(table.nRows):
        for c in range(table.nColumns):
            cell = table.getAccessibleAt(r, c)
            if cell is not None and text in (cell.name or ""):
                return table.getAccessibleAt(r, 0)
    return None


def button(window, text):
    found = find_all(window, pyatspi.ROLE_PUSH_BUTTON, name=text)
    return found[0] if found else None


def main():
    global PROGRAM_PROC
    started = start_program()
    if started is None:
        log("the program never registered on the accessibility desktop")
        return 77
    proc, app, window = started
    try:
        verdict = ROADS[ROAD](proc, app, window)
        # Every road reads the disk: a road that never saw the program hold
        # the image proved nothing about how it holds it.
        if verdict == 0 and IMAGE_FDS_SEEN == 0:
            fail("no step after the scan started saw a descriptor of the program on the image")
        log("descriptors on the image checked read-only:", IMAGE_FDS_SEEN)
        return verdict
    finally:
        PROGRAM_PROC = None
        stop(proc)


def disk_list(window):
    """Step 1: the disk list, with the step text of the first page."""
    disks = wait_for("disk list", lambda: tree_with_header(window, "设备名称"), 30)
    if disks is None:
        fail("no tree whose header is 设备名称", window)
    return disks


def first_page(window):
    text = step_text(window)
    log("step text:", text)
    if not text.startswith("步骤：1/4"):
        fail("the first page's step text is %r" % text)


def expand(result, row):
    """Expands a result row; answers the rows shown after."""
    before = len(rows(result))
    click(row)
    key("Right")
    expanded = wait_for("expanded", lambda: len(rows(result)) > before and rows(result), 20)
    if not expanded:
        key("plus")
        expanded = wait_for("expanded", lambda: len(rows(result)) > before and rows(result), 20)
    return expanded


def opened_status(window, folder):
    """After a folder was expanded: the status line settles on the folder's
    own end text, whatever the pass after the fill says."""
    want = "打开目录《%s》完成。" % folder
    time.sleep(1.5)  # texts queued by the pass after the fill arrive meanwhile
    said = [l.name for l in find_all(window, pyatspi.ROLE_LABEL)
            if (l.name or "").startswith(("打开目录", "过滤分区", "更新", "(")) or l.name == want]
    log("status after opening %s:" % folder, said)
    if said != [want]:
        fail("after opening %s the status line says %s, not %s" % (folder, said, want), window)


def choose_partition(app, window, label, listed_picture=False):
    """Step 1: the partition row carrying label, chosen; answers the disk tree.
    With listed_picture the list is kept as a picture before the choice."""
    disks = disk_list(window)
    partition = wait_for("partition row", lambda: row_holding(disks, label), 30)
    if partition is None:
        fail("no %s partition row in the disk list: %s" % (label, rows(disks)), window)
    log("disk rows:", rows(disks))
    first_page(window)
    if listed_picture:
        picture("disk-list")
    # A press that lands while the window still settles is made once more.
    status = None
    for _ in range(3):
        click(partition)
        status = wait_for("chosen", lambda: find_all(app, pyatspi.ROLE_LABEL, prefix="选中的盘:"), 10)
        if status:
            break
    if not status:
        fail("choosing the partition row shows no 选中的盘: text", window)
    log("status:", status[0].name)
    return disks


def result_page(window, seconds, job="scan"):
    """Step 3: the result page; answers its 另 存 为 button and result tree."""
    saveas = wait_for("result page", lambda: step_text(window).startswith("步骤：3/4") and button(window, "另 存 为 "), seconds)
    if not saveas:
        fail("the %s's result page never showed (step text %r)" % (job, step_text(window)), window)
    log("step text:", step_text(window))
    result = wait_for("result tree", lambda: tree_with_header(window, "文件名/盘符名"), 20)
    if result is None:
        fail("no result tree", window)
    return saveas, result


def road_fast(proc, app, window):
    # Step 1: the disk list shows the image and its FAT32 partition.
    choose_partition(app, window, "ROADTEST", listed_picture=True)
    picture("partition-chosen")

    # Step 2: 开始扫描 on a partition row builds its directory tree.
    start = button(window, "开始扫描")
    if start is None:
        fail("no 开始扫描 button", window)
    click(start)
    # Step 3: the result page with its 另 存 为 button and step text.
    saveas, result = result_page(window, 120, "scan")
    top = rows(result)
    log("result rows:", top)
    folder = cell_named(result, "DOCS")
    if folder is None:
        fail("the result tree has no DOCS folder: %s" % top, result)
    picture("result-page")

    # Expanding the folder shows its files, the deleted one among them.
    expanded = expand(result, folder)
    if not expanded:
        fail("the DOCS folder does not expand: %s" % rows(result), result)
    log("expanded rows:", expanded)
    # The deleted file keeps its name but its first letter.
    for name in ("ALPHA.TXT", "BETA.BIN", "AMMA.DAT"):
        if not any(name.lower() in (r or "").lower() for r in expanded):
            fail("%s is not among the folder's rows %s" % (name, expanded))
    # A size cell says what the screen shows (68.36KB), not the bytes (70000).
    table = result.queryTable()
    size = None
    for r in range(table.nRows):
        cell = table.getAccessibleAt(r, 0)
        if cell is not None and "BETA.BIN" in (cell.name or "").upper():
            size_cell = table.getAccessibleAt(r, 1)
            size = size_cell.name if size_cell is not None else None
            break
    if size != "68.36KB":
        fail("the size cell of BETA.BIN says %r, the screen shows 68.36KB" % size, result)
    picture("folder-expanded")
    return copy_everything(app, window, saveas)


def app_window(app, prefix):
    """A showing top-level window of the program whose title starts with prefix."""
    for win in app:
        if win is not None and showing(win) and (win.name or "").startswith(prefix):
            return win
    return None


def dialog_in_chinese(dialog, title, file_name):
    """Qt's own texts of a file or folder dialog come in Chinese: its 查找范围
    label, its 取消 button and, in a file dialog, its 文件名称 label."""
    labels = [l.name or "" for l in find_all(dialog, pyatspi.ROLE_LABEL)]
    buttons = [b.name or "" for b in find_all(dialog, pyatspi.ROLE_PUSH_BUTTON)]
    wanted = ["查找范围"] + (["文件名称"] if file_name else [])
    missing = [w for w in wanted if not any(w in t for t in labels)]
    if "取消" not in buttons:
        missing.append("取消")
    if missing:
        fail("the dialog %s lacks %s: labels %s, buttons %s" % (title, missing, labels, buttons), dialog)


def file_dialog(app, title, file_name=True):
    """The file or folder dialog whose title starts with title, in Chinese."""
    dialog = wait_for("file dialog", lambda: app_window(app, title), 20)
    if dialog is None:
        fail("no dialog titled %s" % title, app)
    dialog_in_chinese(dialog, title, file_name)
    return dialog


def name_field(dialog, offered=False):
    """The dialog's editable name field; with offered, once it holds a name."""
    return next((t for t in find_all(dialog, pyatspi.ROLE_TEXT) if t.getState().contains(pyatspi.STATE_EDITABLE)
                 and (not offered or t.queryText().getText(0, -1))), None)


def accept_name(dialog, entry, title, what):
    """Enter in the name field; the dialog must go."""
    click(entry)
    key("End", "Return")
    if wait_for("dialog gone", lambda: not showing(dialog), 10) is None:
        # A completion popup may have taken the first key.
        key("Return")
        if wait_for("dialog gone", lambda: not showing(dialog), 10) is None:
            fail("the dialog %s did not take %s" % (title, what), dialog)


def file_dialog_take(app, title, path, step, file_name=True):
    """Types path into the file or folder dialog whose title starts with
    title and accepts it; the dialog's picture is named step. file_name:
    a file dialog (with a file name field), not a folder dialog."""
    dialog = file_dialog(app, title, file_name)
    entry = wait_for("file name entry", lambda: name_field(dialog), 20)
    if entry is None:
        fail("the dialog %s has no entry" % title, dialog)
    entry.queryEditableText().setTextContents(path)
    if entry.queryText().getText(0, -1) != path:
        fail("the entry did not take %s: %r" % (path, entry.queryText().getText(0, -1)), dialog)
    time.sleep(1)  # the dialog paints after it maps
    picture(step)
    accept_name(dialog, entry, title, path)


def file_dialog_offered(app, title, step):
    """Accepts the name the save dialog whose title starts with title offers,
    as it stands; answers that name."""
    dialog = file_dialog(app, title)
    entry = wait_for("file name entry", lambda: name_field(dialog, offered=True), 20)
    if entry is None:
        fail("the dialog %s offers no name" % title, dialog)
    offered = entry.queryText().getText(0, -1)
    log("name offered:", offered)
    time.sleep(1)  # the dialog paints after it maps
    picture(step)
    accept_name(dialog, entry, title, "the name it offered")
    return offered


def file_dialog_pick(app, title, name, step):
    """In the open dialog whose title starts with title, the file name is
    listed among the files its filter shows; chosen there, it opens."""
    dialog = file_dialog(app, title)
    roles = (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_TREE_ITEM)
    item = wait_for("listed", lambda: next((a for a in find_all(dialog) if a.getRole() in roles
                                            and a.name == name), None), 20)
    if item is None:
        listed = [a.name for a in find_all(dialog) if a.getRole() in roles]
        fail("the dialog %s does not list %s: %s" % (title, name, listed), dialog)
    # Chosen in the list by keys: a press on the list's empty part gives it
    # the focus and Home takes its first (and only) row (a cell's place on
    # screen as the accessibility tree gives it lies a header too high for a
    # press on it). The name field then shows the chosen name.
    entry = name_field(dialog)
    if entry is None:
        fail("the dialog %s has no name field" % title, dialog)
    views = [a.parent for a in find_all(dialog) if a.getRole() in roles and a.name == name]
    views = [v for v in views if v.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)[3] > 0]
    if not views:
        fail("the list of %s that shows %s has no place on screen" % (title, name), dialog)
    x, y, w, h = views[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h * 3 // 4), "click", "1"],
                   timeout=20, check=True)
    key("Home")
    if not wait_for("chosen", lambda: entry.queryText().getText(0, -1) == name, 10):
        fail("choosing %s in the list of %s did not name it (%r)" % (name, title, entry.queryText().getText(0, -1)),
             dialog)
    time.sleep(1)  # the dialog paints after it maps
    picture(step)
    key("Return")
    if wait_for("dialog gone", lambda: not showing(dialog), 10) is None:
        fail("the dialog %s did not open %s" % (title, name), dialog)


def copy_everything(app, window, saveas):
    """Step 4: 另 存 为 with nothing ticked copies every top row."""
    click(saveas)
    notice = wait_for("notice", lambda: next((b for b in find_all(app, pyatspi.ROLE_PUSH_BUTTON, name="知道了")), None), 20)
    if notice is None:
        fail("no notice before the folder dialog", app)
    picture("save-notice")
    for _ in range(3):
        click(notice)
        if wait_for("notice gone", lambda: not showing(notice), 10):
            break
    file_dialog_take(app, "保存数据", SAVE, "folder-dialog", file_name=False)

    # The copy page, until the copy says it ended.
    stop_copy = wait_for("copy page", lambda: button(window, "终止复制"), 20)
    if stop_copy is None:
        fail("the copy page never showed", window)
    done = wait_for("copy end", lambda: step_text(window).startswith("文件已全部复制完成"), 120)
    if not done:
        fail("the copy did not end (step text %r)" % step_text(window), window)
    log("step text:", step_text(window))
    # The copy page names the folder the files went to.
    shown = [l.name for l in find_all(window, pyatspi.ROLE_LABEL)]
    log("copy page labels:", shown)
    tail = os.path.basename(SAVE.rstrip("/"))
    if not any(tail in (t or "") for t in shown):
        fail("the copy page does not show the save folder %s" % SAVE, window)
    # Its size line reads COPIED/TOTAL: every ticked byte came out.
    sizes = [t for t in shown if t and "/" in t and t.split("/")[0][:1].isdigit()
             and t.split("/")[0].endswith("B")]
    if not sizes or any(t.split("/")[0] != t.split("/")[1] or t.startswith("0B") for t in sizes):
        fail("the copy page does not show every ticked byte copied: %s" % sizes, window)
    # Its count line reads COPIED/TOTAL files: every counted file came out.
    counts = [t for t in shown if t and t.replace("/", "").isdigit() and t.count("/") == 1]
    if not counts or any(t.split("/")[0] != t.split("/")[1] or t.startswith("0/") for t in counts):
        fail("the copy page does not show every counted file copied: %s" % counts, window)
    picture("copy-done")
    return 0


def road_search(proc, app, window):
    # Step 1: the disk list shows the image; its table lists no partition.
    disks = disk_list(window)
    disk = wait_for("disk row", lambda: disks.queryTable().getAccessibleAt(0, 0), 30)
    if disk is None:
        fail("the disk list has no rows", window)
    listed = rows(disks)
    log("disk rows:", listed)
    if any("NTFS" in (r or "") for r in listed):
        fail("the disk list still shows an NTFS partition: %s" % listed, window)
    first_page(window)
    picture("disk-list")

    # Step 2: a double-click on the disk row searches the disk for lost partitions.
    searching = None
    for _ in range(3):
        click(disk, double=True)
        searching = wait_for("search", lambda: step_text(window).startswith(("步骤：2/4", "步骤：3/4")), 10)
        if searching:
            break
    if not searching:
        fail("double-clicking the disk row starts no search (step text %r)" % step_text(window), window)
    log("step text:", step_text(window))
    picture("search-started")
    # Step 3: the result page lists the partition the search found.
    saveas, result = result_page(window, 180, "search")
    top = wait_for("found rows", lambda: rows(result), 20) or []
    log("result rows:", top)
    # The found partition's row carries its volume label; its file-system cell says NTFS.
    found = cell_named(result, "丢失的分区")
    if found is None or row_holding(result, "NTFS") is None:
        fail("the result tree shows no NTFS partition 丢失的分区: %s" % top, result)
    picture("result-page")

    # The search opens the partition it found; one closed is opened here.
    names = ("alpha.txt", "beta.bin", "gamma.dat")
    shown = rows(result)
    if not all(any(n in (r or "") for r in shown) for n in names):
        shown = expand(result, found)
        if not shown:
            fail("the found partition does not expand: %s" % rows(result), result)
    log("partition rows:", shown)
    for name in names:
        if not any(name in (r or "") for r in shown):
            fail("%s is not among the partition's rows %s" % (name, shown))
    picture("partition-files")
    return copy_everything(app, window, saveas)


# ---- the record road -------------------------------------------------------

# Where the road writes the path of the record the window saved.
RECORD_NAME = os.path.join(WORK, "record", "saved.txt")


def record_rows(window, result):
    """The rows of the Ext4 result with both folders expanded, as shown."""
    top = wait_for("result rows", lambda: rows(result), 20) or []
    log("result rows:", top)
    for name in ("docs", "photos"):
        folder = cell_named(result, name)
        if folder is None:
            fail("the result tree has no %s folder: %s" % (name, rows(result)), result)
        if not expand(result, folder):
            fail("the %s folder does not expand: %s" % (name, rows(result)), result)
        opened_status(window, name)
    shown = rows(result)
    log("expanded rows:", shown)
    for name in ("alpha.txt", "deep", "gamma.dat"):
        if not any(name in (r or "") for r in shown):
            fail("%s is not among the result's rows %s" % (name, shown), result)
    return shown


def title_close_button(window):
    """The close button of the window's own title bar (the window is frameless),
    found by the name a screen reader says; its minimise and maximise
    buttons are named too."""
    names = [acc.name or "" for acc in find_all(window, pyatspi.ROLE_PUSH_BUTTON)]
    for name in ("最小化", "最大化"):
        if name not in names:
            fail("the title bar has no button named %s: %s" % (name, names), window)
    return button(window, "关闭")


def ask_to_close(app, window, close):
    """Presses the title bar's close button until the close question shows;
    answers its 关闭窗口 and 不关闭 buttons."""
    question = None
    for _ in range(3):
        click(close)
        question = wait_for("close question", lambda: find_all(app, pyatspi.ROLE_LABEL, name="是否要关闭窗口?"), 10)
        if question:
            break
    if not question:
        # The question for an unsaved result would mean the record did not count as saved.
        asked = [l.name for l in find_all(app, pyatspi.ROLE_LABEL) if "关闭" in (l.name or "") or "保存" in (l.name or "")]
        fail("the title bar's close button asks no 是否要关闭窗口? (%s)" % asked, app)
    yes = wait_for("close answer", lambda: next(iter(find_all(app, pyatspi.ROLE_PUSH_BUTTON, name="关闭窗口")), None), 10)
    no = button(app, "不关闭")
    if yes is None or no is None:
        fail("the close question lacks its 关闭窗口 and 不关闭 buttons", app)
    time.sleep(1)  # the box paints after it maps
    return question[0], yes, no


def close_through_title_bar(proc, app, window):
    """Presses the title bar's close button: 不关闭 keeps the window, a
    second press answered 关闭窗口 ends the program by itself with code 0."""
    close = title_close_button(window)
    if close is None:
        fail("the title bar has no 关闭 button", window)
    question, yes, no = ask_to_close(app, window, close)
    picture("close-question")
    click(no)
    if not wait_for("question gone", lambda: not showing(question), 10):
        fail("不关闭 does not take the close question away", app)
    time.sleep(1)
    if proc.poll() is not None or not showing(window) or not button(window, "扫描记录"):
        fail("不关闭 did not keep the result page (program %s)" % proc.poll(), window)
    picture("kept-open")
    question, yes, no = ask_to_close(app, window, close)
    click(yes)
    try:
        code = proc.wait(60)
    except subprocess.TimeoutExpired:
        fail("the program did not end after 关闭窗口")
    log("the program ended with", code)
    if code != 0:
        fail("the program ended with code %s after 关闭窗口" % code)
    picture("closed")


def road_record(proc, app, window):
    # Step 1 and 2: the Ext4 partition (no letter: its row is 未命名_1)
    # chosen and scanned fast.
    choose_partition(app, window, "未命名_1")
    picture("partition-chosen")
    start = button(window, "开始扫描")
    if start is None:
        fail("no 开始扫描 button", window)
    click(start)
    saveas, result = result_page(window, 120)
    if row_holding(result, "Ext4") is None:
        fail("the result tree shows no Ext4 partition row: %s" % rows(result), result)
    before = record_rows(window, result)
    picture("result-page")

    # The result saved as a record through 扫描记录 and its file dialog.
    save = button(window, "扫描记录")
    if save is None:
        fail("no 扫描记录 button on the result page", window)
    click(save)
    offered = file_dialog_offered(app, "保存扫描记录", "record-save-dialog")
    # Taken as offered, the name gets the suffix the open dialog lists.
    record = os.path.join(WORK, "cwd", "data", offered + ".Scan")
    if not wait_for("record written", lambda: os.path.isfile(record) and os.path.getsize(record) > 0, 60):
        fail("the record %s was not written: data/ holds %s"
             % (record, os.listdir(os.path.join(WORK, "cwd", "data"))), window)
    with open(RECORD_NAME, "w") as out:
        out.write(record + "\n")
    if not wait_for("record saved", lambda: find_all(app, pyatspi.ROLE_LABEL, name="保存扫描记录完成"), 30):
        fail("the status line does not say 保存扫描记录完成", window)
    log("record:", record, os.path.getsize(record), "bytes")
    picture("record-saved")

    close_through_title_bar(proc, app, window)

    # A fresh program in the same working folder opens the record.
    started = start_program(run=2)
    if started is None:
        fail("the program did not come back on the desktop")
    proc, app, window = started
    try:
        choose_partition(app, window, "未命名_1")
        picture("restarted")
        open_record = button(window, "打开记录")
        if open_record is None:
            fail("no 打开记录 button", window)
        click(open_record)
        file_dialog_pick(app, "请选择软件扫描记录文件", os.path.basename(record), "record-open-dialog")
        saveas, result = result_page(window, 120)
        if row_holding(result, "Ext4") is None:
            fail("the opened record shows no Ext4 partition row: %s" % rows(result), result)
        after = record_rows(window, result)
        if sorted(after) != sorted(before):
            fail("the opened record shows other rows: %s, the scan showed %s" % (after, before), result)
        picture("record-opened")
        return copy_everything(app, window, saveas)
    finally:
        stop(proc)


def scan_range_window(app):
    """The scan-range window: the top window holding the 起始位置 label."""
    for win in app:
        if win is not None and showing(win) and find_all(win, pyatspi.ROLE_LABEL, name="起始位置"):
            return win
    return None


def field_texts(win):
    return [t.queryText().getText(0, -1) for t in find_all(win, pyatspi.ROLE_TEXT)]


def road_full(proc, app, window):
    # Step 1: the disk list shows the image; its table lists no partition.
    disks = disk_list(window)
    disk = wait_for("disk row", lambda: disks.queryTable().getAccessibleAt(0, 0), 30)
    if disk is None:
        fail("the disk list has no rows", window)
    listed = rows(disks)
    listed_size = disks.queryTable().getAccessibleAt(0, 1).name
    log("disk rows:", listed, "size:", listed_size)
    if len(listed) != 1 or any("FAT32" in (r or "") or "FULLSCAN" in (r or "") for r in listed):
        fail("the disk list shows more than the disk whose table was wiped: %s" % listed, window)
    first_page(window)
    picture("disk-list")

    # Step 2: a right press chooses the disk row and opens its menu, whose
    # first action is 完全扫描. Qt's popup menus do not reach the accessibility
    # tree here, so the action is picked by keys; the scan-range window it
    # opens is the proof it was the right one.
    status = None
    for _ in range(3):
        click(disk, button=3)
        status = wait_for("chosen", lambda: find_all(app, pyatspi.ROLE_LABEL, prefix="选中的盘:"), 10)
        if status:
            break
        key("Escape")
    if not status:
        fail("the right press on the disk row shows no 选中的盘: text", window)
    log("status:", status[0].name)
    time.sleep(1)  # the menu paints after it maps
    key("Down")
    picture("disk-menu")
    key("Return")

    # The scan-range window: the disk's name, the range from 0 to the disk's
    # last sector, in sectors.
    ranged = wait_for("scan range", lambda: scan_range_window(app), 20)
    if ranged is None:
        fail("完全扫描 opens no scan-range window", app)
    time.sleep(1)  # the window paints after it maps
    labels = [l.name for l in find_all(ranged, pyatspi.ROLE_LABEL)]
    fields = field_texts(ranged)
    log("scan range labels:", labels, "fields:", fields)
    # From sector 0 to the end of the disk as the disk list sizes it (its
    # geometry and a margin), which covers the whole image.
    end = fields[1] if len(fields) == 2 and fields[0] == "0" and fields[1].isdigit() else None
    if end is None or int(end) < os.path.getsize(IMAGE) // 512:
        fail("the scan range %s does not run from 0 over the whole image" % fields, ranged)
    if "%.2f MB" % (int(end) / 2048.0) != listed_size:
        fail("the scan range ends at %s sectors, not at the disk's %s" % (end, listed_size), ranged)
    if "结束位置" not in labels:
        fail("the scan-range window has no 结束位置 label: %s" % labels, ranged)
    if not any(os.path.basename(IMAGE) in (l or "") for l in labels):
        fail("the scan-range window does not name the disk: %s" % labels, ranged)
    units = [c.name for c in find_all(ranged, pyatspi.ROLE_COMBO_BOX)]
    log("units:", units)
    if units != ["Sec", "Sec"]:
        fail("the scan range is not counted in sectors: %s" % units, ranged)
    picture("scan-range")
    accept = button(ranged, "确定")
    if accept is None:
        fail("the scan-range window has no 确定 button", ranged)
    click(accept)
    if wait_for("scan range gone", lambda: not showing(ranged), 10) is None:
        fail("确定 did not close the scan-range window", app)

    # Step 3: the result page, with the found partition and the files found by type.
    saveas, result = result_page(window, 240, "full scan")
    top = wait_for("found rows", lambda: rows(result), 20) or []
    log("result rows:", top)
    found = cell_named(result, "FULLSCAN")
    if found is None or row_holding(result, "FAT32") is None:
        fail("the result tree shows no FAT32 partition FULLSCAN: %s" % top, result)
    if cell_exact(result, "Ext4分区") is None or row_holding(result, "Ext4") is None:
        fail("the result tree shows no Ext4 partition Ext4分区: %s" % top, result)
    branch = cell_named(result, "按类型恢复的文件")
    if branch is None:
        fail("the result tree shows no 按类型恢复的文件 branch: %s" % top, result)
    picture("result-page")

    # The found partition holds the folders that went in.
    shown = rows(result)
    if not any("DOCS" in (r or "") for r in shown):
        shown = expand(result, found)
        if not shown:
            fail("the found partition does not expand: %s" % rows(result), result)
    log("partition rows:", shown)
    for name in ("DOCS", "TYPED"):
        if not any(name in (r or "") for r in shown):
            fail("%s is not among the partition's rows %s" % (name, shown), result)

    # The branch of files found by type: one category folder per kind that went in.
    branch = cell_named(result, "按类型恢复的文件")
    shown = expand(result, branch)
    if not shown:
        fail("the 按类型恢复的文件 branch does not expand: %s" % rows(result), result)
    log("rows with the branch open:", shown)
    for category in ("图片", "文档", "压缩包"):
        if not any(r == category for r in shown):
            fail("the branch shows no %s folder: %s" % (category, shown), result)
    picture("types-expanded")
    # A picture's type folder lists the one JPEG that went in.
    shown = expand(result, cell_named(result, "图片"))
    if not shown or not any(r == "jpg" for r in shown):
        fail("the 图片 folder shows no jpg folder: %s" % rows(result), result)
    shown = expand(result, cell_exact(result, "jpg"))
    jpegs = [r for r in (shown or []) if (r or "").startswith("jpg_")]
    log("jpg rows:", jpegs)
    if len(jpegs) != 1:
        fail("the jpg folder does not list the one JPEG that went in: %s" % rows(result), result)
    picture("jpg-listed")
    # The name the tree gives the file: the copy must use the same one.
    with open(os.path.join(WORK, "type-rows.txt"), "w") as out:
        out.write("".join(name + "\n" for name in jpegs))
    verdict = copy_everything(app, window, saveas)
    # Every file that went in came out once under the partition, and each
    # typed one once more by type.
    went_in = [f for _, _, files in os.walk(os.path.join(WORK, "in")) for f in files]
    typed = os.listdir(os.path.join(WORK, "in", "FAT32", "TYPED"))
    count = "%d/%d" % (len(went_in) + len(typed), len(went_in) + len(typed))
    shown = [l.name for l in find_all(window, pyatspi.ROLE_LABEL)]
    if count not in shown:
        fail("the copy page does not count %s files: %s" % (count, shown), window)
    # A press on the save path's caption, then on the path, opens the save
    # folder, as the end of the copy did.
    for shown in (find_all(window, pyatspi.ROLE_LABEL, name="保存路径："),
                  [l for l in find_all(window, pyatspi.ROLE_LABEL)
                   if os.path.basename(SAVE.rstrip("/")) in (l.name or "") and l.name != "保存路径："]):
        if not shown:
            fail("the copy page shows no save path label", window)
        click(shown[0])
    time.sleep(2)
    # Nothing is left to stop, and the page before shows its own step again.
    stop_copy = button(window, "终止复制")
    if stop_copy is None:
        fail("the copy page shows no 终止复制", window)
    if stop_copy.getState().contains(pyatspi.STATE_ENABLED):
        fail("终止复制 is still enabled after the copy ended", window)
    back = [b for b in find_all(window, pyatspi.ROLE_PUSH_BUTTON) if (b.name or "").replace(" ", "") == "上一页"]
    if not back:
        fail("the copy page shows no 上一页", window)
    click(back[0])
    if not wait_for("result step", lambda: step_text(window).startswith("步骤：3/4"), 10):
        fail("back on the result page the step text reads %r" % step_text(window), window)
    picture("back-on-result")
    # Back to the scan page and forward again, then forward to the copy
    # page: each page comes back under the step text it had when its job
    # left it, not under the one of the page left.
    for press, text, step in (("上一页", "步骤：2/4 正在扫描磁盘", "back-on-scan"),
                              ("下一页", "步骤：3/4", "forward-on-result"),
                              ("下一页", "文件已全部复制完成", "forward-on-copy")):
        shown = [b for b in find_all(window, pyatspi.ROLE_PUSH_BUTTON) if (b.name or "").replace(" ", "") == press]
        if not shown:
            fail("the page shows no %s button" % press, window)
        click(shown[0])
        if not wait_for(step, lambda: step_text(window).startswith(text), 10):
            fail("after %s the step text reads %r, not %s…" % (press, step_text(window), text), window)
        log("after %s: %s" % (press, step_text(window)))
        picture(step)
    return verdict


def cell_exact(tree, text):
    table = tree.queryTable()
    for r in range(table.nRows):
        cell = table.getAccessibleAt(r, 0)
        if cell is not None and cell.name == text:
            return cell
    return None


def row_count(tree):
    return tree.queryTable().nRows


def road_folders(proc, app, window):
    # Step 1 and 2: the first 同名卷 partition (at sector 2048), scanned fast;
    # a small NTFS volume is scanned in full after, as the program does.
    choose_partition(app, window, "同名卷", listed_picture=True)
    start = button(window, "开始扫描")
    if start is None:
        fail("no 开始扫描 button", window)
    click(start)
    saveas, result = result_page(window, 240)
    top = wait_for("result rows", lambda: rows(result), 20) or []
    log("result rows:", top)
    if row_holding(result, "NTFS") is None:
        fail("the result tree shows no NTFS partition row: %s" % top, result)
    # The partition holding the large folder, opened unless it shows already.
    if cell_exact(result, "批量") is None:
        for r in range(row_count(result)):
            cell = result.queryTable().getAccessibleAt(r, 0)
            if cell is None or not (cell.name or "").startswith("同名卷"):
                continue
            expand(result, cell)
            if cell_exact(result, "批量") is not None:
                break
    picture("result-page")
    # A folder of 2,100 files, then a small one: each ends with its own text.
    for name, count in (("批量", 2100), ("后建目录", 1)):
        folder = cell_exact(result, name)
        if folder is None:
            fail("the result tree has no %s folder: %s" % (name, rows(result)), result)
        before = row_count(result)
        click(folder)
        key("Right")
        if not wait_for("filled", lambda: row_count(result) - before >= count, 60):
            fail("the %s folder shows %d rows, not %d" % (name, row_count(result) - before, count), result)
        opened_status(window, name)
        picture("opened-" + ("large" if count > 1 else "small"))
        # Closed again, so the next folder is found among few rows.
        click(folder)
        key("Left")
        if not wait_for("closed", lambda: row_count(result) == before, 20):
            fail("the %s folder does not close" % name, result)
    return 0


ROADS = {"fast": road_fast, "search": road_search, "full": road_full, "record": road_record,
         "folders": road_folders}


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
