"""Drives the running app as a user would: real clicks and keystrokes through xdotool, and what is
on screen read back through the accessibility interface (AT-SPI).

drive.py session <artifacts> (the fake server logs requests to $E2E_REQUESTS): save an OpenAI key, ask a question, see the streamed
    reply; then open every tool and agent family and check its first control.
    Then, with the keyboard alone, opens one agent of each template family from its category page,
    tabs through its form to Generate, generates, and tabs on to the copy button.
drive.py mouse <artifacts> [tile|delete|generate|reply...]: with human-paced clicks of a real
    pointer, a dashboard tile, a template form's Generate button and a note's Delete, each partly
    out of sight, do their jobs, and a click into the middle of a long reply leaves the transcript
    where it was (every step, or those named).
drive.py locked <artifacts>: the keyring is locked and its prompt never answered; the window must
    still answer within a second.
"""
import json
import os
import subprocess
import sys
import time

import pyatspi

# The focus tour imports this file's helpers: it gets this module, not a second copy.
sys.modules.setdefault("drive", sys.modules[__name__])

ARTIFACTS = sys.argv[2]
# Long enough for a machine busy with other work: a wait ends as soon as what it waits for shows.
STEP_TIMEOUT = 60


class Failure(Exception):
    pass


def app():
    for candidate in pyatspi.Registry.getDesktop(0):
        if candidate is not None and candidate.name == "Orvella":
            return candidate
    return None


def nodes(root):
    """Every showing node below root, breadth first."""
    queue = [root]
    while queue:
        node = queue.pop(0)
        try:
            if not node.getState().contains(pyatspi.STATE_SHOWING) and node is not root:
                continue
            yield node
            queue.extend(node.getChildAtIndex(i) for i in range(node.childCount))
        except Exception:
            continue


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except Exception:
        return ""


def find(role=None, name=None, contains=None, root=None):
    root = root or app()
    if root is None:
        return None
    for node in nodes(root):
        if node is None:
            continue
        if role and node.getRoleName() != role:
            continue
        if name is not None and node.name != name:
            continue
        if contains is not None and contains not in (node.name or "") + text_of(node):
            continue
        return node
    return None


def wait_for(what, probe, timeout=STEP_TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.1)
    raise Failure(f"not seen within {timeout} s: {what}")


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def on_screen(node):
    """Whether the node's centre lies inside the window, where a click reaches it."""
    x, y, width, height = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    wx, wy, wwidth, wheight = find("frame").queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    cx, cy = x + width // 2, y + height // 2
    return width > 0 and height > 0 and wx <= cx < wx + wwidth and wy <= cy < wy + wheight


def click(node):
    """A mouse click at the node's centre; a node scrolled out of sight gets the keyboard focus
    and a press of the space bar instead, as a keyboard user would give it."""
    if on_screen(node):
        x, y, width, height = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        xdotool("mousemove", "--sync", str(x + width // 2), str(y + height // 2), "click", "1")
    else:
        node.queryComponent().grabFocus()
        wait_for(f"the focus on {describe(node)}", lambda: has_focus(node))
        key("space")


def has_focus(node):
    try:
        return node.getState().contains(pyatspi.STATE_FOCUSED)
    except Exception:
        return False


def focus(node):
    """Puts the keyboard focus in a text field: a click where it can be seen."""
    if on_screen(node):
        click(node)
    else:
        node.queryComponent().grabFocus()
    wait_for(f"the focus on {describe(node)}", lambda: has_focus(node))


def type_text(text):
    xdotool("type", "--delay", "20", text)


def type_into(node, text):
    """Types into the focused field and waits until the field shows what was typed."""
    type_text(text)
    wait_for(f"{text!r} in {describe(node)}", lambda: text in text_of(node))


def key(name):
    xdotool("key", name)


def open_sidebar(title):
    row = wait_for(f"sidebar row {title!r}", lambda: find("list item", title))
    click(row)


def select_sidebar(title):
    sidebar = wait_for("the sidebar", lambda: find("list", "Sidebar"))
    for index in range(sidebar.childCount):
        row = sidebar.getChildAtIndex(index)
        if row.name == title:
            row.queryAction().doAction(0)  # "Toggle" selects the row
            return
    raise Failure(f"no sidebar row {title!r}")


def selected_row(title):
    try:
        row = find("list item", title)
        return row is not None and row.getState().contains(pyatspi.STATE_SELECTED)
    except Exception:
        return False


def dump(path):
    with open(path, "w") as out:
        root = app()
        if root is None:
            out.write("the app is not on the accessibility bus\n")
            return

        def walk(node, depth):
            if node is None or depth > 40:
                return
            try:
                out.write(f"{'  ' * depth}[{node.getRoleName()}] {node.name!r} {text_of(node)[:80]!r}\n")
                for i in range(node.childCount):
                    walk(node.getChildAtIndex(i), depth + 1)
            except Exception as error:
                out.write(f"{'  ' * depth}<{error}>\n")

        walk(root, 0)


# What the first control of each screen is: the steps that open it (sidebar rows, or "card:" and
# an agent card's title on the page shown), then the role and name to find.
SCREENS = [
    (["Home"], "label", "What do you want to do today?"),
    (["Ask Me Anything"], "push button", "Ask"),
    (["Settings"], "push button", "Save Settings"),
    (["Marketing"], "push button", "Blog Post Writing"),
    (["Sales"], "push button", "Persuasive Sales Copy"),
    (["Customer Support"], "push button", "Customer Support Ticket Response Agent"),
    (["Human Resources"], "push button", "Interactive Employee Training Agent"),
    (["Tech", "card:Code Debugger"], "push button", "Syntax Error"),
    (["Tech", "card:Sample Data Generator"], "text", "Message"),
    (["Image Creation Studio"], "push button", "Generate Image"),
    (["Marketing", "card:Images and Logo Generator"], "push button", "Generate Image"),
    (["Voice Notes"], "text", "Search notes"),
    (["Marketing", "card:Blog Post Writing"], "text", "Blog Title"),
    (["Sales", "card:Persuasive Sales Copy"], "push button", "Generate Persuasive Sales Copy"),
    (["Customer Support", "card:Documentation Explainer"], "push button",
     "Generate Documentation Explainer"),
    (["Human Resources", "card:Job Description Generator"], "push button",
     "Generate Job Description Generator"),
]


def open_steps(steps):
    for step in steps:
        if step.startswith("card:"):
            title = step[len("card:"):]
            click(wait_for(f"the card {title!r}", lambda: find("push button", title)))
        else:
            open_sidebar(step)


# The keyboard walk of one agent of each template family: the category, the agent's card, its
# fields in form order as (role, name), and what Generate produces.
KEYBOARD_AGENTS = [
    ("Marketing", "Blog Post Writing",
     [("text", "Blog Title"), ("text", "Blog Outline"), ("combo box", "Tone"),
      ("combo box", "Writing Style"), ("text", "Target Audience")]),
    ("Sales", "Objection Handling Scripts",
     [("combo box", "Objection Type"), ("text", "Specific Objection"),
      ("text", "Product/Service"), ("combo box", "Approach")]),
    ("Customer Support", "Documentation Explainer",
     [("text", "Technical Documentation"), ("text", "Target Audience"),
      ("combo box", "Desired Output Format")]),
    ("Human Resources", "Job Description Generator",
     [("text", "Job Title"), ("text", "Key Responsibilities"),
      ("text", "Required Qualifications"), ("text", "Department"),
      ("combo box", "Experience Level")]),
]


def focused():
    """The node that holds the keyboard focus, or None. A list's current row reports itself
    focused whether or not the list has the focus: a row counts only when nothing else is."""
    root = app()
    if root is None:
        return None
    rows = []
    for node in nodes(root):
        try:
            if node.getState().contains(pyatspi.STATE_FOCUSED):
                if node.getRoleName() != "list item":
                    return node
                rows.append(node)
        except Exception:
            continue
    return rows[0] if rows else None


def describe(node):
    if node is None:
        return "nothing"
    try:
        return f"{node.getRoleName()} {node.name!r}"
    except Exception:
        return "a node gone from the bus"


def identity(node):
    """What tells one stop from another across look-ups: its role, name and place on screen."""
    if node is None:
        return None
    try:
        return (node.getRoleName(), node.name,
                tuple(node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)))
    except Exception:
        return None


def press_tab():
    """Presses Tab and waits until the focus has moved, as the user sees the ring move; a stop
    that keeps the focus for a press (a text stepping through its links) ends the wait too."""
    before = identity(focused())
    key("Tab")
    try:
        wait_for("the focus to move on", lambda: identity(focused()) not in (before, None),
                 timeout=10)
    except Failure:
        pass


def labelled_by(node):
    """The names of the labels that label the node, as a screen reader reads the relation."""
    names = []
    try:
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                for i in range(relation.getNTargets()):
                    names.append(relation.getTarget(i).name)
    except Exception:
        pass
    return names


def is_field(node, role, name):
    """A form field: by its name, or for a menu (named by its chosen option) by its label."""
    if node is None or node.getRoleName() != role:
        return False
    return node.name == name or (role == "combo box" and name in labelled_by(node))


def wait_focus(what, matches, timeout=STEP_TIMEOUT):
    """Waits until the focused node satisfies matches(node)."""
    try:
        return wait_for(what, lambda: (lambda node: node if node and matches(node) else None)(
            focused()), timeout)
    except Failure:
        raise Failure(f"{what}: the focus is on {describe(focused())}")


def tab_to(what, matches, limit=30):
    """Presses Tab until the focus reaches a node that satisfies matches(node)."""
    for _ in range(limit):
        node = focused()
        if node is not None and matches(node):
            return node
        press_tab()
    raise Failure(f"Tab never reached {what}; the focus is on {describe(focused())}")


# The menu whose reading is checked on the way: the agent, the menu's label, the option it shows
# first and the one the Down arrow chooses.
MENU_CHECK = ("Blog Post Writing", "Tone", "Informative", "Humorous")


def check_menu(menu, title, label, first, chosen):
    """A menu reaches a screen reader as Qt makes menus known on Linux: labelled by its label (a
    relation) and named by the option it shows; choosing another with the arrow keys changes
    what it reports."""
    if label not in labelled_by(menu):
        raise Failure(f"{title}: the menu {describe(menu)} is labelled by {labelled_by(menu)}, "
                      f"not {label!r}")
    if menu.name != first:
        raise Failure(f"{title}: the menu {label!r} reports {menu.name!r}, not {first!r}")
    key("Down")
    try:
        wait_for(f"{title}: the menu {label!r} reporting {chosen!r}",
                 lambda: menu.name == chosen)
    except Failure:
        raise Failure(f"{title}: after Down the menu {label!r} reports {menu.name!r}, "
                      f"not {chosen!r}")


def settings_pickers():
    """The Settings screen's model pickers read the same way: labelled by their label, named by
    the option shown. A click opens the list, Down and Return choose the next option; Up on the
    closed menu goes back."""
    open_steps(["Home", "Settings"])
    for label in ("Select Text Model", "Select Image Model"):
        picker = wait_for(f"the picker {label!r}",
                          lambda label=label: next(
                              (n for n in nodes(app()) if is_field(n, "combo box", label)), None))
        shown = picker.name
        if not shown:
            raise Failure(f"Settings: the picker {label!r} reports no option")
        click(picker)
        wait_for(f"the list of the picker {label!r} open",
                 lambda: picker.getState().contains(pyatspi.STATE_EXPANDED))
        key("Down")
        key("Return")
        wait_for(f"Settings: the picker {label!r} reporting another option after Down",
                 lambda: picker.name not in (shown, None, ""))
        key("Up")
        wait_for(f"Settings: the picker {label!r} back on {shown!r} after Up",
                 lambda: picker.name == shown)


def keyboard_agent(category, title, fields, log):
    """Opens `title` from its category page with Tab and Space, walks its form with Tab, presses
    Generate with Space and reaches the copy button with Tab; every stop on the way is named."""
    open_steps(["Home", category])
    wait_for(f"the card {title!r}", lambda: find("push button", title))
    tab_to(f"the card {title!r}", lambda n: n.getRoleName() == "push button" and n.name == title)
    key("space")
    role, name = fields[0]
    stop = wait_focus(f"{title}: the first field {name!r}",
                      lambda n: is_field(n, role, name))
    log.write(f"{title}\n  {describe(stop)}\n")
    if role == "text":
        type_into(stop, "Spring launch")
    for role, name in fields[1:]:
        key("Tab")
        stop = wait_focus(f"{title}: Tab to the field {name!r}",
                          lambda n, role=role, name=name: is_field(n, role, name))
        log.write(f"  {describe(stop)} labelled by {labelled_by(stop)}\n")
        if (title, name) == MENU_CHECK[:2]:
            check_menu(stop, *MENU_CHECK)
    key("Tab")
    generate = wait_focus(f"{title}: Tab from the last field to Generate",
                          lambda n: n.getRoleName() == "push button"
                          and n.name == f"Generate {title}")
    log.write(f"  {describe(generate)}\n")
    key("space")
    # Marketing, sales and HR ask first when redaction changes the prompt.
    def outcome():
        if find(contains="on the Seine."):
            return "output"
        return "sheet" if find("push button", "Send Original") else None
    if wait_for(f"{title}: the output or the privacy sheet", outcome) == "sheet":
        click(find("push button", "Send Original"))
    wait_for(f"{title}: the streamed output", lambda: find(contains="on the Seine."))
    wait_for(f"{title}: the button back from streaming",
             lambda: find("push button", f"Generate {title}"))
    # The output was brought into view: it is where the user looks, not below the window.
    # Looked up again: once the stream ends its text may sit in another area of the view.
    wait_for(f"{title}: the output in sight",
             lambda: (shown := find(contains="on the Seine.")) and on_screen(shown))
    wait_focus(f"{title}: the focus back on Generate",
               lambda n: n.getRoleName() == "push button" and n.name == f"Generate {title}")
    key("Tab")
    output = wait_focus(f"{title}: Tab from Generate to the generated text",
                        lambda n: n.name == "Generated Content" and "on the Seine." in text_of(n))
    log.write(f"  {describe(output)}\n")
    key("Tab")
    copy = wait_focus(f"{title}: Tab from the generated text to the copy button",
                      lambda n: n.getRoleName() == "push button" and n.name == "Copy to Clipboard")
    log.write(f"  {describe(copy)}\n")
    # On round the window: every stop carries a name, and the walk comes back to the screen.
    for _ in range(60):
        press_tab()
        node = focused()
        if node is not None and node.getRoleName() == "list item":
            # Only a list's current row claims the focus: the stop itself is not on the bus.
            log.write(f"  (a stop not seen on the accessibility bus; {describe(node)} is current)\n")
            continue
        log.write(f"  {describe(node)}\n")
        if node is None or not node.name:
            raise Failure(f"{title}: an unnamed keyboard stop: {describe(node)}")
        if is_field(node, *fields[0]):
            return
    raise Failure(f"{title}: Tab did not come round to the first field")


def keyboard_agents():
    with open(os.path.join(ARTIFACTS, "keyboard-stops.txt"), "w") as log:
        for category, title, fields in KEYBOARD_AGENTS:
            keyboard_agent(category, title, fields, log)


def save_key():
    open_sidebar("Settings")
    field = wait_for("the OpenAI key field", lambda: find("password text", "OpenAI API Key"))
    focus(field)
    # A password field shows nothing to the accessibility interface; the keys reach the window
    # before the click that follows them, and the request below shows they were all there.
    type_text("sk-e2e-test-key")
    click(wait_for("Save Settings", lambda: find("push button", "Save Settings")))
    wait_for("the saved message", lambda: find(contains="Settings Saved"))
    key("Return")
    wait_for("the message closed", lambda: not find(contains="Settings Saved"))


def session(server_log):
    wait_for("the main window", lambda: find("frame"))
    save_key()

    open_sidebar("Ask Me Anything")
    editor = wait_for("the question editor", lambda: find("text"))
    focus(editor)
    type_into(editor, "What is the capital of France?")
    click(wait_for("the Ask button", lambda: find("push button", "Ask")))
    wait_for("the streamed reply", lambda: find(contains="on the Seine."))
    with open(server_log) as log:
        if "Bearer sk-e2e-test-key" not in log.read():
            raise Failure("the request did not carry the saved key")

    settings_pickers()

    for steps, role, name in SCREENS:
        # A row that is already selected opens nothing anew: start each screen from Home.
        open_steps(["Home"] + steps)
        wait_for(f"{name!r} after {' > '.join(steps)}", lambda: find(role, name))

    keyboard_agents()


def human_click(x, y):
    """A click as a person makes it: press, about 120 ms, release, the pointer still."""
    xdotool("mousemove", str(x), str(y), "mousedown", "1", "sleep", "0.12", "mouseup", "1")


def shown_part(node):
    """The top and bottom of what the window and the scroll areas around the node show of it."""
    from focus_tour import ancestors, extents
    _, top, _, height = extents(node)
    bottom = top + height
    for outer in ancestors(node):
        _, oy, _, oheight = extents(outer)
        top, bottom = max(top, oy), min(bottom, oy + oheight)
    return top, bottom


def vertical_bar(node):
    """The vertical scroll bar of the innermost scroll area around the node that shows one."""
    from focus_tour import ancestors, extents
    for outer in ancestors(node):
        # The bar sits in a holder of its own (a bare filler) beside the area's viewport; a
        # text field's own bar is left alone.
        holders = [outer.getChildAtIndex(i) for i in range(outer.childCount)]
        for holder in holders:
            if (holder is None or holder.getRoleName() not in ("filler", "scroll bar")
                    or not holder.getState().contains(pyatspi.STATE_SHOWING)):
                continue
            for bar in [holder] + [holder.getChildAtIndex(i) for i in range(holder.childCount)]:
                if bar is None or bar.getRoleName() != "scroll bar":
                    continue
                _, _, width, height = extents(bar)
                if bar.getState().contains(pyatspi.STATE_SHOWING) and height > width:
                    return bar
    return None


def partly_shown(node, what, showing, top_cut):
    """Scrolls the area around the node until `showing` points of it show: its top ones at the
    bottom of the area, or with top_cut its bottom ones at the top of the area. The scroll bar is
    set as a program would: the app sees no user scrolling."""
    from focus_tour import extents
    bar = vertical_bar(node)
    if bar is None:
        raise Failure(f"{what}: no scroll bar around it")
    value = bar.queryValue()
    _, y, _, height = extents(node)
    area_top, area_bottom = shown_part(bar)
    wanted = area_top + showing - height if top_cut else area_bottom - showing
    target = value.currentValue + (y - wanted)
    for _ in range(3):
        if not value.minimumValue <= target <= value.maximumValue:
            raise Failure(f"{what}: the area cannot scroll to {target} (it scrolls from "
                          f"{value.minimumValue} to {value.maximumValue})")
        value.currentValue = target
        wait_for(f"{what}: the area scrolled to {target}", lambda: value.currentValue == target)
        top, bottom = shown_part(node)
        if bottom - top == showing:
            return top, bottom
        # The bar's ends are not quite the viewport's: the next try corrects by what was off.
        off = showing - (bottom - top)
        target += -off if top_cut else off
    raise Failure(f"{what}: {bottom - top} points of it show, not {showing}")


def wheel_in(bar, what):
    """One notch of the wheel over the area of the scroll bar, towards the middle of its range,
    as a user reaching for something does. A page that follows a growing row (a reply, a run's
    output) keeps to it, whatever a program does to its bar, until the user scrolls: its rows may
    still be laying themselves out after their last text came."""
    from focus_tour import extents
    value = bar.queryValue()
    before = value.currentValue
    down = before < (value.minimumValue + value.maximumValue) / 2
    # Over the bar itself: over the page the wheel could turn a menu's choice instead.
    x, y, width, height = extents(bar)
    xdotool("mousemove", str(x + width // 2), str(y + height // 2), "click", "5" if down else "4")
    wait_for(f"{what}: the area scrolled by the wheel", lambda: value.currentValue != before)


def click_shown_part(node, what, showing, top_cut):
    """Puts the node partly out of sight (see partly_shown) and clicks the middle of what shows
    of it."""
    from focus_tour import extents
    top, bottom = partly_shown(node, what, showing, top_cut)
    x, _, width, _ = extents(node)
    human_click(x + width // 2, (top + bottom) // 2)


NOTES = 24


def seed_notes():
    """Voice notes stored as the app stores them, before the Voice Notes screen first reads them."""
    folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "Orvella")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    notes = [{"id": f"note-{i}", "title": f"Note {i}", "transcription": f"What was said in note {i}.",
              "date": 780000000 + i * 60} for i in range(1, NOTES + 1)]
    value = json.dumps(notes, separators=(",", ":")).replace('"', '\\"')
    path = os.path.join(folder, "Orvella.conf")
    text = open(path).read() if os.path.exists(path) else ""
    line = f'voiceNotes="{value}"\n'
    if "[General]\n" in text:
        text = text.replace("[General]\n", "[General]\n" + line, 1)
    else:
        text = "[General]\n" + line + "\n" + text
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "w") as out:
        out.write(text)


def tile_click():
    """A dashboard tile cut off at the top opens its screen."""
    open_sidebar("Home")
    tile = wait_for("the Voice Notes tile",
                    lambda: find("push button",
                                 "Create voice notes and get AI-generated summaries."))
    click_shown_part(tile, "the Voice Notes tile", 14, top_cut=True)
    wait_for("the Voice Notes screen after a click on the tile", lambda: selected_row("Voice Notes"))
    wait_for("the Voice Notes screen", lambda: find("text", "Search notes"))


def delete_click():
    """A note's Delete, fully in sight on a card whose top is cut off, deletes that note, and the
    next note's Delete comes under the pointer."""
    from focus_tour import extents
    open_steps(["Home", "Voice Notes"])
    title = "Note 20"
    button = wait_for(f"Delete {title}", lambda: find("push button", f"Delete {title}"))
    card = button.parent
    _, card_y, _, card_height = extents(card)
    _, button_y, _, _ = extents(button)
    # The card's top out of sight, its button row whole with a little room above it.
    partly_shown(card, f"the card {title!r}", card_y + card_height - button_y + 10, top_cut=True)
    # Cards are reused as the grid scrolls: the button is looked up again by its note.
    button = wait_for(f"Delete {title}", lambda: find("push button", f"Delete {title}"))
    x, y, width, height = extents(button)
    human_click(x + width // 2, y + height // 2)
    wait_for(f"{title} deleted", lambda: not find("push button", f"Delete {title}"))
    # The next note takes its place and the grid stays: the pointer is on that note's Delete.
    following = wait_for("Delete Note 19", lambda: find("push button", "Delete Note 19"))
    if abs(extents(following)[1] - y) > 4:
        raise Failure(f"after the delete the grid moved {extents(following)[1] - y} points")


def requests_made():
    """How many requests the fake server has had (it logs none before the first)."""
    try:
        with open(os.environ["E2E_REQUESTS"]) as log:
            return len(log.readlines())
    except FileNotFoundError:
        return 0


def generate_click():
    """A template form's Generate button with most of it out of sight, below or above, starts
    the run."""
    title = "Blog Post Writing"
    open_steps(["Home", "Marketing", f"card:{title}"])
    field = wait_for("the field 'Blog Title'", lambda: find("text", "Blog Title"))
    focus(field)
    # The output is long: the page then scrolls far enough to hide the button's top too.
    type_into(field, "Spring launch, a long answer")
    for top_cut in (False, True):
        button = wait_for(f"Generate {title}", lambda: find("push button", f"Generate {title}"))
        made = requests_made()
        wheel_in(vertical_bar(button), f"Generate {title}")
        click_shown_part(button, f"Generate {title}", 15, top_cut)
        wait_for(f"{title}: a request after the click on Generate", lambda: requests_made() > made)
        wait_for(f"{title}: the streamed output",
                 lambda: find(contains="The end of the long answer."))


def reply_click():
    """Scrolled to the middle of a long reply, with the focus in the message field, a click into
    the reply's text leaves the transcript where it is."""
    from focus_tour import extents
    open_steps(["Home", "Ask Me Anything"])
    editor = wait_for("the question editor", lambda: find("text"))
    focus(editor)
    type_into(editor, "Please give a long answer.")
    click(wait_for("the Ask button", lambda: find("push button", "Ask")))
    wait_for("the end of the long reply", lambda: find(contains="The end of the long answer."))
    editor = wait_for("the question editor back", lambda: find("text", editor.name))
    focus(editor)
    paragraph = wait_for("the long reply's text",
                         lambda: find(contains="Paragraph 60 of the long answer"))
    bar = vertical_bar(paragraph)
    wheel_in(bar, "the transcript")
    _, y, _, height = extents(paragraph)
    if height < 3000:
        raise Failure(f"the long reply is {height} points high: too short to scroll inside")
    value = bar.queryValue()
    # The reply's middle in the middle of the transcript.
    area_top, area_bottom = shown_part(bar)
    value.currentValue = value.currentValue + (y + height // 2) - (area_top + area_bottom) // 2
    wait_for("the transcript scrolled", lambda: extents(paragraph)[1] != y)
    _, before, _, _ = extents(paragraph)
    x, _, width, _ = extents(paragraph)
    human_click(x + width // 3, (area_top + area_bottom) // 2)
    wait_focus("the focus in the reply's text", lambda n: not is_field(n, "text", editor.name))
    _, after, _, _ = extents(paragraph)
    with open(os.path.join(ARTIFACTS, "reply-click.txt"), "w") as log:
        log.write(f"text {height} high, shown {area_top}-{area_bottom}, clicked at "
                  f"{(area_top + area_bottom) // 2}; its top at {before} before, {after} after\n")
    if abs(after - before) > 4:
        raise Failure(f"a click into the reply moved the transcript {after - before} points")


MOUSE_STEPS = {"tile": tile_click, "delete": delete_click, "generate": generate_click,
               "reply": reply_click}


def mouse(steps):
    wait_for("the main window", lambda: find("frame"))
    seed_notes()
    save_key()
    for step in steps or MOUSE_STEPS:
        MOUSE_STEPS[step]()


def locked():
    wait_for("the main window", lambda: find("frame"))
    # The keyring's prompt is up and nobody answers it: every screen must still open at once. The
    # prompt holds the pointer and keyboard, so the rows are chosen through the accessibility
    # interface, which the window answers only while its event loop runs.
    select_sidebar("Ask Me Anything")
    wait_for("'Ask' within a second", lambda: find("push button", "Ask"), timeout=1.0)
    # The screen read its keys while the keyring sat at its prompt; the window keeps answering.
    watched = time.monotonic()
    while time.monotonic() - watched < 3.0:
        started = time.monotonic()
        if not find("push button", "Ask") or time.monotonic() - started > 1.0:
            raise Failure("the window stopped answering within a second")
    # All the while the keyring's prompt was up, unanswered: otherwise nothing was tested.
    prompt = subprocess.run(["xdotool", "search", "--class", "gcr-prompter"], capture_output=True)
    if prompt.returncode != 0:
        raise Failure("the keyring never asked for its password")
    subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, "locked-done.png")])


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    try:
        if sys.argv[1] in ("session", "focus"):
            if sys.argv[1] == "session":
                session(os.environ["E2E_REQUESTS"])
            import focus_tour
            focus_tour.tour(os.path.join(ARTIFACTS, "focus-tour.txt"))
        elif sys.argv[1] == "mouse":
            mouse(sys.argv[3:])
        elif sys.argv[1] == "locked":
            locked()
        elif sys.argv[1] == "dump":
            wait_for("the main window", lambda: find("frame"))
            for step in sys.argv[3:]:
                open_steps([step])
                wait_for(f"the row {step!r} selected", lambda step=step: selected_row(step))
            dump(os.path.join(ARTIFACTS, "tree.txt"))
        print(f"end-to-end {sys.argv[1]}: passed")
    except Failure as failure:
        print(f"end-to-end {sys.argv[1]}: FAILED: {failure}")
        subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, f"{sys.argv[1]}.png")])
        dump(os.path.join(ARTIFACTS, f"{sys.argv[1]}-tree.txt"))
        sys.exit(1)


if __name__ == "__main__":
    main()
