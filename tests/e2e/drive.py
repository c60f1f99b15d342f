"""Drives the running app as a user would: real clicks and keystrokes through xdotool, and what is
on screen read back through the accessibility interface (AT-SPI).

drive.py session <artifacts> (the fake server logs requests to $E2E_REQUESTS): save an OpenAI key, ask a question, see the streamed
    reply; then open every tool and agent family and check its first control.
    Then, with the keyboard alone, opens one agent of each template family from its category page,
    tabs through its form to Generate, generates, and tabs on to the copy button.
drive.py locked <artifacts>: the keyring is locked and its prompt never answered; the window must
    still answer within a second.
"""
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


def session(server_log):
    wait_for("the main window", lambda: find("frame"))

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
