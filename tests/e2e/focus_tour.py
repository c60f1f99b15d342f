"""A keyboard-only tour of every screen in both appearances, read as a screen reader reads it: the
focus events of the accessibility interface (AT-SPI).

On each screen Tab walks the whole cycle from the sidebar and back to it, then Shift+Tab walks it
backwards; every stop must carry a name and be fully in sight (or, taller than its scroll area,
show its top) once focused, and look different with the focus than without it: a mark around or on
it whose pixels change at 3:1 or more (the WCAG contrast ratio) when the focus comes and goes. Opening a screen from a focused tile or card with Return moves the
focus into that screen, and "Back to all agents" gives it back to the card that was opened.
"""
import subprocess
import time

import pyatspi
from gi.repository import GLib

from drive import (Failure, app, describe, find, focused, is_field, key, nodes, open_steps,
                   wait_for, xdotool)

# Longer than any cycle on these screens: a walk that has not come round by then is stuck.
MAX_STOPS = 120
EVENT_TIMEOUT = 5
SIGHT_TIMEOUT = 3
# How far around a stop its focus mark may lie (a field's mark goes round the panel it sits on), and
# how long its look may take to follow the focus.
MARK_MARGIN = 24
MARK_TIMEOUT = 3

# The screens walked, as the steps that open them (see drive.open_steps); "+How It Works" opens
# that panel of the settings first.
SCREENS = [
    ["Home"],
    ["Ask Me Anything"],
    ["Chat With Your PDFs"],
    ["Voice Notes"],
    ["Image Creation Studio"],
    ["Settings"],
    ["Settings", "+How It Works"],
    ["Marketing"],
    ["Sales"],
    ["Customer Support"],
    ["Human Resources"],
    ["Tech"],
    ["Marketing", "card:Blog Post Writing"],
    ["Sales", "card:Persuasive Sales Copy"],
    ["Tech", "card:Code Debugger"],
    ["Tech", "card:Sample Data Generator"],
    ["Marketing", "card:Images and Logo Generator"],
]


class FocusEvents:
    """The focus events the app sends, in order, as a screen reader hears them."""

    def __init__(self):
        self.queue = []
        pyatspi.Registry.registerEventListener(self._heard, "object:state-changed:focused")

    def close(self):
        pyatspi.Registry.deregisterEventListener(self._heard, "object:state-changed:focused")

    def _heard(self, event):
        if event.detail1 == 1:
            self.queue.append(event.source)

    def pump(self):
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass

    def clear(self):
        self.pump()
        self.queue.clear()

    def next(self, what, timeout=EVENT_TIMEOUT):
        """The next control that gets the focus."""
        deadline = time.monotonic() + timeout
        while True:
            self.pump()
            if self.queue:
                return self.queue.pop(0)
            if time.monotonic() > deadline:
                raise Failure(f"no control got the focus within {timeout} s: {what}")
            time.sleep(0.01)

    def settle(self, what, timeout=EVENT_TIMEOUT):
        """The control that ends up with the focus once a step's focus events have passed."""
        last = self.next(what, timeout)
        quiet = time.monotonic() + 0.3
        while time.monotonic() < quiet:
            self.pump()
            if self.queue:
                last = self.queue.pop()
                self.queue.clear()
                quiet = time.monotonic() + 0.3
            time.sleep(0.01)
        return last


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def ancestors(node):
    parent = node.parent
    while parent is not None and parent.getRole() != pyatspi.ROLE_APPLICATION:
        yield parent
        parent = parent.parent


def in_sidebar(node):
    """The sidebar's list or the appearance switch below it."""
    if is_sidebar_list(node):
        return True
    if node.getRoleName() == "check box" and node.name in ("Light Mode", "Dark Mode"):
        return True
    return any(a.getRoleName() == "list" and a.name == "Sidebar" for a in ancestors(node))


def out_of_sight(node):
    """What hides part of the node: the window's edge or the viewport of a scroll area around
    it; None if nothing does. A node taller than its area is in sight when its top shows and it fills it."""
    x, y, width, height = extents(node)
    if width <= 0 or height <= 0:
        return "it has no size"
    # A scroll area reads as a bare filler here: every ancestor is asked, the viewport among them.
    for outer in ancestors(node):
        ox, oy, owidth, oheight = extents(outer)
        inside_x = ox <= x and x + width <= ox + owidth
        inside_y = oy <= y and y + height <= oy + oheight
        fills_x = width > owidth and ox <= x < ox + owidth
        fills_y = height > oheight and oy <= y < oy + oheight
        if not ((inside_x or fills_x) and (inside_y or fills_y)):
            return (f"at ({x}, {y}) {width} x {height}, outside {describe(outer)} at "
                    f"({ox}, {oy}) {owidth} x {oheight}")
    return None


def luminance_table():
    def linear(value):
        channel = value / 255
        return channel / 12.92 if channel <= 0.04045 else ((channel + 0.055) / 1.055) ** 2.4
    return [linear(value) for value in range(256)]


LINEAR = luminance_table()


def relative_luminance(red, green, blue):
    return 0.2126 * LINEAR[red] + 0.7152 * LINEAR[green] + 0.0722 * LINEAR[blue]


def changed_at_three_to_one(before, after):
    """How many pixels of two same-sized RGB grabs differ at a contrast ratio of 3:1 or more."""
    changed = 0
    for offset in range(0, min(len(before), len(after)), 3):
        if before[offset:offset + 3] == after[offset:offset + 3]:
            continue
        a = relative_luminance(*before[offset:offset + 3])
        b = relative_luminance(*after[offset:offset + 3])
        if (max(a, b) + 0.05) / (min(a, b) + 0.05) >= 3.0:
            changed += 1
    return changed


def grab(rect):
    """The screen's pixels in rect (x, y, width, height) as RGB bytes."""
    x, y, width, height = rect
    return subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}",
                           "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout


def mark_region(node):
    """The stop and the margin around it, within the window; None where none of it shows."""
    x, y, width, height = extents(node)
    wx, wy, wwidth, wheight = extents(find("frame"))
    left, top = max(x - MARK_MARGIN, wx), max(y - MARK_MARGIN, wy)
    right = min(x + width + MARK_MARGIN, wx + wwidth)
    bottom = min(y + height + MARK_MARGIN, wy + wheight)
    if right <= left or bottom <= top:
        return None
    return (left, top, right - left, bottom - top)


class Marks:
    """Each stop's look with the focus, compared with its look once the focus has moved on: the
    pixels of its mark must change at 3:1 or more, at least as many as a line along two of its
    sides. A stop that moved out of sight when the focus left is compared on the way back."""

    def __init__(self, where):
        self.where = where
        self.pending = None
        self.done = set()
        self.missed = {}

    def focused(self, key, node):
        self.left()
        if key in self.done:
            return
        region = mark_region(node)
        if region is not None:
            self.pending = (key, node, extents(node), region, grab(region))

    def left(self):
        """The focus has moved on from the stop last focused."""
        if self.pending is None:
            return
        key, node, was, region, focused_look = self.pending
        self.pending = None
        now = extents(node)
        if now[2:] != was[2:] or out_of_sight(node) is not None:
            self.missed[key] = f"{describe(node)} out of sight once the focus left"
            return
        moved = (region[0] + now[0] - was[0], region[1] + now[1] - was[1], *region[2:])
        wx, wy, wwidth, wheight = extents(find("frame"))
        if not (wx <= moved[0] and moved[0] + moved[2] <= wx + wwidth and wy <= moved[1]
                and moved[1] + moved[3] <= wy + wheight):
            self.missed[key] = f"{describe(node)} partly out of the window once the focus left"
            return
        wanted = max(1, region[2] + region[3] - 4 * MARK_MARGIN)
        deadline = time.monotonic() + MARK_TIMEOUT
        while True:
            changed = changed_at_three_to_one(focused_look, grab(moved))
            if changed >= wanted:
                self.done.add(key)
                self.missed.pop(key, None)
                return
            if time.monotonic() > deadline:
                raise Failure(f"{self.where}: {describe(node)} shows no focus mark: {changed} "
                              f"pixels around it change at 3:1 when the focus leaves, not "
                              f"{wanted}")
            time.sleep(0.1)

    def check_all(self, count):
        unseen = [self.missed.get(key, f"stop {key}") for key in range(count)
                  if key not in self.done]
        if unseen:
            raise Failure(f"{self.where}: the focus mark of some stops was never compared: "
                          f"{unseen}")


def check_stop(node, where):
    name = node.name or ""
    if not name.strip():
        raise Failure(f"{where}: an unnamed keyboard stop: {describe(node)}")
    # A control that reads as a label (a link did) is not heard as one that does something.
    if node.getRoleName() == "label":
        raise Failure(f"{where}: a keyboard stop that reads as a label: {describe(node)}")
    deadline = time.monotonic() + SIGHT_TIMEOUT
    while (hidden := out_of_sight(node)) is not None:
        if time.monotonic() > deadline:
            raise Failure(f"{where}: {describe(node)} has the focus but is not in sight: {hidden}")
        time.sleep(0.05)


def label(node):
    return (node.getRoleName(), node.name)


def is_sidebar_list(node):
    """The sidebar's list: only its current row claims the focus on the accessibility bus."""
    return node.getRoleName() == "list item" or (node.getRoleName() == "list"
                                                  and node.name == "Sidebar")


def click_row(row):
    """A mouse click on a sidebar row (without waiting for the pointer to move: when it is there
    already, that wait lasts seconds)."""
    x, y, width, height = extents(row)
    xdotool("mousemove", str(x + width // 2), str(y + height // 2), "click", "1")


def sidebar():
    return wait_for("the sidebar", lambda: find("list", "Sidebar"))


def sidebar_row(rows, title):
    for index in range(rows.childCount):
        row = rows.getChildAtIndex(index)
        if row is not None and row.name == title:
            return row
    raise Failure(f"no sidebar row {title!r}")


def open_screen(steps):
    """Opens a screen from Home: sidebar rows are clicked, "card:" cards too, and
    "+How It Works" opens that panel of the settings."""
    rows = sidebar()
    for step in ["Home"] + steps:
        if step == "+How It Works":
            header = wait_for("How It Works", lambda: find("push button", "How It Works"))
            header.queryAction().doAction(0)
            wait_for("the provider links", lambda: find(contains="Get it from"))
        elif step.startswith("card:"):
            open_steps([step])
        else:
            row = sidebar_row(rows, step)
            click_row(row)
            wait_for(f"the row {step!r} chosen",
                     lambda: row.getState().contains(pyatspi.STATE_SELECTED))


def focus_sidebar(events, steps):
    """Opens the screen and puts the focus on the sidebar."""
    open_screen(steps)
    rows = sidebar()
    # A click on the row already chosen gives the list the focus and keeps the screen.
    chosen = None
    for index in range(rows.childCount):
        row = rows.getChildAtIndex(index)
        if row is not None and row.getState().contains(pyatspi.STATE_SELECTED):
            chosen = row
    if chosen is None:
        raise Failure(f"{' > '.join(steps)}: no sidebar row is chosen")
    click_row(chosen)
    try:
        wait_for("the focus in the sidebar",
                 lambda: rows.getState().contains(pyatspi.STATE_FOCUSED), timeout=5)
    except Failure:
        raise Failure(f"{' > '.join(steps)}: the sidebar does not take the focus; "
                      f"it is on {describe(focused())}")
    events.clear()
    return rows


def tab_into_screen(events, direction, what):
    """Presses Tab (or Shift+Tab) until the focus leaves the sidebar."""
    for _ in range(4):
        key(direction if direction == "Tab" else "shift+Tab")
        node = events.next(what)
        if not in_sidebar(node):
            return node
    raise Failure(f"{what}: the focus stays in the sidebar")


def walk(events, steps, log):
    where = " > ".join(steps)
    start = focus_sidebar(events, steps)
    marks = Marks(where)
    forward = []
    for _ in range(MAX_STOPS):
        key("Tab")
        node = events.next(f"{where}: Tab after {describe(forward[-1] if forward else start)}")
        if is_sidebar_list(node):
            marks.left()
            break
        if in_sidebar(node):
            marks.left()
            continue  # the appearance switch below the list
        check_stop(node, f"{where} (Tab)")
        marks.focused(len(forward), node)
        forward.append(node)
    else:
        raise Failure(f"{where}: Tab did not come round to the sidebar in {MAX_STOPS} stops")
    if not forward:
        raise Failure(f"{where}: Tab never left the sidebar")
    # Tab on from the sidebar wraps to the first stop again, with the page left where the last
    # stop had it.
    node = tab_into_screen(events, "Tab", f"{where}: Tab round to the first stop")
    if label(node) != label(forward[0]):
        raise Failure(f"{where}: Tab came round to {describe(node)}, not {describe(forward[0])}")
    check_stop(node, f"{where} (Tab round)")
    # Shift+Tab from there goes through the sidebar and wraps to the last stop, then back
    # through the same stops, last first.
    backward = []
    for _ in range(len(forward) + 4):
        key("shift+Tab")
        node = events.next(f"{where}: Shift+Tab after "
                           f"{describe(backward[-1] if backward else forward[0])}")
        if in_sidebar(node):
            marks.left()
            if backward:
                break
            continue
        check_stop(node, f"{where} (Shift+Tab)")
        marks.focused(len(forward) - 1 - len(backward), node)
        backward.append(node)
    want = [label(n) for n in reversed(forward)]
    got = [label(n) for n in backward]
    if got != want:
        raise Failure(f"{where}: Shift+Tab walked {got}, not the Tab cycle backwards {want}")
    marks.check_all(len(forward))
    log.write(f"{where}: {len(forward)} stops\n")
    for node in forward:
        log.write(f"  {describe(node)}\n")


def open_with_return(events, steps, target, expect_name=None):
    """Tabs from the sidebar to the button named `target`, presses Return and returns the
    control that then has the focus, which must be in the screen it opened."""
    where = " > ".join(steps)
    focus_sidebar(events, steps)
    for _ in range(MAX_STOPS):
        key("Tab")
        node = events.next(f"{where}: Tab to {target!r}")
        if node.name == target and node.getRoleName() == "push button":
            break
    else:
        raise Failure(f"{where}: Tab never reached {target!r}")
    events.clear()
    key("Return")
    node = events.settle(f"{where}: Return on {target!r}")
    if in_sidebar(node):
        raise Failure(f"{where}: after Return on {target!r} the focus went to the sidebar")
    if expect_name is not None and node.name != expect_name:
        raise Failure(f"{where}: after Return on {target!r} the focus is on {describe(node)}, "
                      f"not {expect_name!r}")
    check_stop(node, f"{where}: after Return on {target!r}")
    return node


def screen_changes(events, log):
    # A dashboard tile opens its screen; the focus goes along.
    node = open_with_return(events, ["Home"], "Get answers or creative ideas on any topic.")
    wait_for("the general chat after its tile", lambda: find("push button", "Ask"))
    log.write(f"Home tile > {describe(node)}\n")
    # A card opens its agent's page, and "Back to all agents" gives the focus back to the card.
    node = open_with_return(events, ["Marketing"], "Images and Logo Generator")
    wait_for("the image agent's page", lambda: find("push button", "Back to all agents"))
    log.write(f"Marketing card > {describe(node)}\n")
    for _ in range(MAX_STOPS):
        key("shift+Tab")
        node = events.next("Shift+Tab to 'Back to all agents'")
        if node.name == "Back to all agents":
            break
    else:
        raise Failure("Shift+Tab never reached 'Back to all agents'")
    events.clear()
    key("Return")
    node = events.settle("Return on 'Back to all agents'")
    if node.name != "Images and Logo Generator":
        raise Failure(f"after 'Back to all agents' the focus is on {describe(node)}, not the "
                      f"card that was opened")
    check_stop(node, "Marketing: back to the grid")
    log.write(f"Back to all agents > {describe(node)}\n")


def options_of(menu):
    """The names of a menu's options and of those selected, as a screen reader lists them: the
    items of the list below the menu."""
    names, selected = [], []
    for index in range(menu.childCount):
        child = menu.getChildAtIndex(index)
        if child is None or child.getRoleName() != "list":
            continue
        for item_index in range(child.childCount):
            item = child.getChildAtIndex(item_index)
            if item is not None and item.getRoleName() == "list item":
                names.append(item.name)
                if item.getState().contains(pyatspi.STATE_SELECTED):
                    selected.append(item.name)
    return names, selected


def size_picker(log):
    """The image size picker lists its sizes as the other menus list their options, the chosen
    one selected; choosing another through its item changes what the picker reports."""
    # A menu of the settings lists its options so.
    open_screen(["Settings"])
    menu = wait_for("the text model menu", lambda: next(
        (n for n in nodes(app()) if is_field(n, "combo box", "Select Text Model")), None))
    names, selected = options_of(menu)
    if len(names) < 2 or selected not in ([], [menu.name]):
        raise Failure(f"the menu {describe(menu)} lists {names}, selected {selected}")
    log.write(f"text model menu: {len(names)} options\n")
    open_screen(["Image Creation Studio"])
    picker = wait_for("the size picker", lambda: next(
        (n for n in nodes(app()) if is_field(n, "combo box", "Select Image Size")), None))
    sizes = ["256x256", "512x512", "1024x1024"]
    names, selected = options_of(picker)
    if names != sizes or selected != [picker.name]:
        raise Failure(f"the size picker {describe(picker)} lists {names}, selected {selected}, "
                      f"not {sizes} with {picker.name!r} selected")
    choice = next(n for n in sizes if n != picker.name)
    for index in range(picker.getChildAtIndex(0).childCount):
        item = picker.getChildAtIndex(0).getChildAtIndex(index)
        if item.name == choice:
            item.queryAction().doAction(0)
    wait_for(f"the size picker reporting {choice!r}", lambda: picker.name == choice)
    names, selected = options_of(picker)
    if selected != [choice]:
        raise Failure(f"after choosing {choice!r} the size picker has {selected} selected")
    log.write(f"size picker: {names}, {choice!r} chosen through its item\n")


def set_appearance(dark):
    title = "Dark Mode" if dark else "Light Mode"
    other = "Light Mode" if dark else "Dark Mode"
    if find(name=title) and not find(name=other):
        return
    for node in nodes(app()):
        if node.name == other and node.getRoleName() != "list item":
            node.queryAction().doAction(0)
            break
    wait_for(f"the {title}", lambda: find(name=title) and not find(name=other))


def tour(log_path):
    wait_for("the main window", lambda: find("frame"), timeout=30)
    events = FocusEvents()
    try:
        with open(log_path, "w") as log:
            for dark in (False, True):
                set_appearance(dark)
                log.write(f"== {'dark' if dark else 'light'} ==\n")
                for steps in SCREENS:
                    walk(events, steps, log)
                screen_changes(events, log)
                size_picker(log)
            set_appearance(False)
    finally:
        events.close()
