"""Drives the running app as a user would: real clicks and keystrokes through xdotool, and what is
on screen read back through the accessibility interface (AT-SPI).

drive.py session <artifacts> (the fake server logs requests to $E2E_REQUESTS): save an OpenAI key, ask a question, see the streamed
    reply; then open every tool and agent family and check its first control.
drive.py locked <artifacts>: the keyring is locked and its prompt never answered; the window must
    still answer within a second.
"""
import os
import subprocess
import sys
import time

import pyatspi

ARTIFACTS = sys.argv[2]
STEP_TIMEOUT = 15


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
        time.sleep(0.2)
        key("space")


def focus(node):
    """Puts the keyboard focus in a text field: a click where it can be seen."""
    if on_screen(node):
        click(node)
    else:
        node.queryComponent().grabFocus()
    time.sleep(0.2)


def type_text(text):
    xdotool("type", "--delay", "20", text)


def key(name):
    xdotool("key", name)


def open_sidebar(title):
    row = wait_for(f"sidebar row {title!r}", lambda: find("list item", title))
    click(row)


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
]


def open_steps(steps):
    for step in steps:
        if step.startswith("card:"):
            title = step[len("card:"):]
            click(wait_for(f"the card {title!r}", lambda: find("push button", title)))
        else:
            open_sidebar(step)


def session(server_log):
    wait_for("the main window", lambda: find("frame"), timeout=30)

    open_sidebar("Settings")
    focus(wait_for("the OpenAI key field", lambda: find("password text", "OpenAI API Key")))
    type_text("sk-e2e-test-key")
    click(wait_for("Save Settings", lambda: find("push button", "Save Settings")))
    wait_for("the saved message", lambda: find(contains="Settings Saved"))
    key("Return")
    wait_for("the message closed", lambda: not find(contains="Settings Saved"))

    open_sidebar("Ask Me Anything")
    focus(wait_for("the question editor", lambda: find("text")))
    type_text("What is the capital of France?")
    click(wait_for("the Ask button", lambda: find("push button", "Ask")))
    wait_for("the streamed reply", lambda: find(contains="on the Seine."), timeout=20)
    with open(server_log) as log:
        if "Bearer sk-e2e-test-key" not in log.read():
            raise Failure("the request did not carry the saved key")

    for steps, role, name in SCREENS:
        # A row that is already selected opens nothing anew: start each screen from Home.
        open_steps(["Home"] + steps)
        wait_for(f"{name!r} after {' > '.join(steps)}", lambda: find(role, name))


def locked():
    wait_for("the main window", lambda: find("frame"), timeout=30)
    # The keyring's prompt is up and nobody answers it: every screen must still open at once.
    for row, role, name in [("Ask Me Anything", "push button", "Ask"),
                            ("Settings", "push button", "Save Settings"),
                            ("Home", "label", "What do you want to do today?")]:
        open_sidebar(row)
        wait_for(f"{name!r} within a second", lambda: find(role, name), timeout=1.0)
    subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, "locked-done.png")])


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    try:
        if sys.argv[1] == "session":
            session(os.environ["E2E_REQUESTS"])
        elif sys.argv[1] == "locked":
            locked()
        elif sys.argv[1] == "dump":
            wait_for("the main window", lambda: find("frame"), timeout=30)
            for step in sys.argv[3:]:
                open_steps([step])
                time.sleep(1.5)
            dump(os.path.join(ARTIFACTS, "tree.txt"))
        print(f"end-to-end {sys.argv[1]}: passed")
    except Failure as failure:
        print(f"end-to-end {sys.argv[1]}: FAILED: {failure}")
        subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, f"{sys.argv[1]}.png")])
        dump(os.path.join(ARTIFACTS, f"{sys.argv[1]}-tree.txt"))
        sys.exit(1)


main()
