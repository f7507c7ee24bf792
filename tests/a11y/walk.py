#!/usr/bin/python3
"""Login -> sign-up through the platform's accessibility bridge alone, as a screen
reader reads and activates the app: every step reads the AT-SPI tree with pyatspi and
acts only through accessible actions. Started by run-a11y inside a D-Bus session and a
virtual X display; the app is started here with the bridge on.

  walk.py --app BINARY [--dump]     (the app's settings come from the environment)
"""
import argparse
import os
import subprocess
import sys
import time

import pyatspi

# Generous: the machine may be loaded; every wait ends as soon as the tree shows it.
BOUND = float(os.environ.get("A11Y_BOUND", "90"))


class Fail(Exception):
    pass


def role(acc):
    try:
        return acc.getRoleName()
    except Exception:
        return ""


def showing(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def nodes(acc, depth=0):
    """The tree in the bridge's order (the reading order), depth first."""
    if acc is None or depth > 40:
        return
    yield acc
    try:
        count = acc.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        yield from nodes(child, depth + 1)


def shown(app):
    return [(role(n), n.name or "", n) for n in nodes(app) if showing(n)]


def wait_for(what, probe, bound=BOUND):
    end = time.monotonic() + bound
    last = None
    while time.monotonic() < end:
        try:
            last = probe()
        except Exception as e:  # the tree changes under the walk: ask again
            last = None
            err = e
        if last:
            return last
        time.sleep(0.2)
    raise Fail(f"gave up after {bound:.0f} s waiting for {what}")


def find_app(proc):
    def probe():
        if proc.poll() is not None:
            raise Fail(f"the app stopped (exit {proc.returncode})")
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name == "Solvane":
                return a
        return None
    return wait_for("the app on the accessibility bus", probe)


def node(app, want_role, name):
    for r, n, acc in shown(app):
        if r == want_role and n == name:
            return acc
    return None


def wait_node(app, want_role, name):
    return wait_for(f"{want_role} {name!r}", lambda: node(app, want_role, name))


def press(acc):
    action = acc.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names:
        raise Fail(f"{acc.name!r} has no Press action ({names})")
    action.doAction(names.index("Press"))


def dump(app, out=sys.stdout):
    for r, n, _ in shown(app):
        print(f"  [{r}] {n!r}", file=out)


def check(cond, what):
    if not cond:
        raise Fail(what)
    print(f"ok: {what}")


def walk(app):
    # The login screen as it is read: its heading, its guidance, then the form.
    wait_node(app, "heading", "Participant Login")
    seen = shown(app)
    order = [n for _, n, _ in seen]
    check(("heading", "Participant Login") in [(r, n) for r, n, _ in seen], "the login heading is a heading")
    guidance = "Log in with the e-mail address and password you signed up with."
    check(("label", guidance) in [(r, n) for r, n, _ in seen], "the login guidance is static text")
    check(order.index("Participant Login") < order.index(guidance) < order.index("Email Address"),
          "heading, guidance and the first field in reading order")
    check(("text", "Email Address") in [(r, n) for r, n, _ in seen], "the e-mail field is named by its caption")
    check(not any("Welcome" in n for _, n, _ in seen), "no welcome label while nobody is logged in")
    # A caption names its field and is not read a second time; a button's words neither.
    check(order.count("Email Address") == 1, "the field's caption is read once, as the field's name")
    check(order.count("Sign Up") == 1, "a button's label is read once, as the button")
    check(not any(n == "Enter Your Password" for _, n, _ in seen), "the password's placeholder overlay is not read")

    # The header's Faculty page opens by Press: its title a heading, its body read as words.
    press(wait_node(app, "push button", "Faculty"))
    wait_node(app, "heading", "Faculty")
    body = wait_for("the Faculty page's words", lambda: next(
        (n for r, n, _ in shown(app) if r == "label" and n.startswith("The cases, questions and rationales")), None))
    check("<" not in body and "{" not in body, "the page is read as words, without markup")
    press(wait_node(app, "push button", "Close"))
    wait_for("the page to close", lambda: node(app, "heading", "Faculty") is None)
    print("ok: an information page opens and closes by Press")

    # Sign-up by its accessible Press action alone.
    press(wait_node(app, "push button", "Sign Up"))
    wait_node(app, "heading", "Create Your Account")
    wait_for("the login screen to be gone", lambda: node(app, "heading", "Participant Login") is None)
    seen = shown(app)
    pairs = [(r, n) for r, n, _ in seen]
    check(("label", "Fields marked * are required.") in pairs, "the sign-up guidance is static text")
    for field in ("First Name", "Last Name", "Email Address"):
        check(("text", field) in pairs, f"the sign-up field {field!r} is named")
    check(("label", "-- Select --") not in pairs, "a combo box's shown choice is not read as text of its own")

    # The drop-down opens by Press and reads its items by name.
    combo = wait_for("the practicing type list", lambda: next(
        (acc for r, n, acc in shown(app) if r == "combo box" and n == "Practicing Type"), None))
    press(combo)
    def items():
        names = [n for r, n, _ in shown(app) if r in ("push button", "list item", "menu item")
                 and n not in pairs_before]
        return names if len(names) >= 2 else None
    pairs_before = {n for _, n, _ in seen}
    names = wait_for("the drop-down's items", items)
    check(all(n.strip() for n in names), f"every drop-down item has a name: {names}")
    check("Other" in names, "the practicing types came from the course server")

    # Choosing "Other" by Press closes the list and asks for the other practicing type.
    press(wait_node(app, "list item", "Other"))
    wait_for("the list to close", lambda: node(app, "list item", "Other") is None)
    fields_before = [n for r, n, _ in seen if r == "text"]
    wait_for("the field for the other practicing type", lambda: [
        n for r, n, _ in shown(app) if r == "text" and n not in fields_before])
    print("ok: a drop-down item's Press chooses it")

    # A check box row: Press ticks it as a tap does, and the bridge tells its state.
    def condition():
        return next((acc for r, n, acc in shown(app)
                     if r == "check box" and n.startswith("I have read the CME/CE information")), None)
    box = wait_for("the CME/CE check box", condition)
    check(not box.getState().contains(pyatspi.STATE_CHECKED), "the check box starts unticked")
    press(box)
    wait_for("the check box to be ticked", lambda: condition().getState().contains(pyatspi.STATE_CHECKED))
    print("ok: Press ticks the check box")

    # Back to login, again by Press.
    press(wait_node(app, "push button", "Back to login"))
    wait_node(app, "heading", "Participant Login")
    print("ok: back on the login screen")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--dump", action="store_true", help="print the tree instead of walking")
    args = ap.parse_args()
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    env.pop("QT_QUICK_BACKEND", None)
    proc = subprocess.Popen([args.app], env=env)
    app = None
    try:
        app = find_app(proc)
        if args.dump:
            wait_for("a screen", lambda: len(shown(app)) > 5)
            time.sleep(1)
            dump(app)
            return 0
        walk(app)
        return 0
    except Fail as e:
        print(f"FAIL: {e}", file=sys.stderr)
        if app is not None:
            print("the tree as the bridge showed it:", file=sys.stderr)
            try:
                dump(app, sys.stderr)
            except Exception:
                pass
        return 1
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()


if __name__ == "__main__":
    sys.exit(main())
