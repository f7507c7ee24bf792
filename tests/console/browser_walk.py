#!/usr/bin/env python3
"""The provider's console in a real browser (Debian's chromium, headless, through chromedriver).

Takes one argument: a JSON file the server test wrote with the console's address, the staff
logins and what the seeded course must show. Walks the pages as the provider's staff and a
learner would, checks what they show against the seed, and saves a screenshot of every page it
looks at. Exits 1 with the list of what differed.
"""
import base64
import csv
import hashlib
import hmac
import json
import os
import struct
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select, WebDriverWait

args = json.load(open(sys.argv[1]))
problems = []
shot_no = [0]


def check(ok, what):
    if not ok:
        problems.append(what)
        print("FAIL:", what, flush=True)


def totp(secret, ahead=0):
    key = base64.b32decode(secret + "=" * (-len(secret) % 8))
    step = int(time.time()) // 30 + ahead
    mac = hmac.new(key, struct.pack(">Q", step), hashlib.sha1).digest()
    off = mac[-1] & 0x0F
    code = (struct.unpack(">I", mac[off:off + 4])[0] & 0x7FFFFFFF) % 1000000
    return "%06d" % code


def spki_hash(cert):
    pub = subprocess.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout"], check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=pub, check=True,
                         capture_output=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


profile = tempfile.mkdtemp(prefix="console-chromium-")
downloads = args["downloads"]
os.makedirs(downloads, exist_ok=True)
os.makedirs(args["shots"], exist_ok=True)
opts = webdriver.ChromeOptions()
opts.binary_location = args.get("chromium", "/usr/bin/chromium")
for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile, "--window-size=1280,900",
             # The test server's certificate comes from its own throw-away CA: trust exactly its key.
             "--ignore-certificate-errors-spki-list=" + spki_hash(args["cert"])]:
    opts.add_argument(flag)
if os.geteuid() == 0:
    opts.add_argument("--no-sandbox")
opts.add_experimental_option("prefs", {"download.default_directory": downloads, "download.prompt_for_download": False})
driver = webdriver.Chrome(service=Service(executable_path=args.get("chromedriver", "/usr/bin/chromedriver")),
                          options=opts)
wait = WebDriverWait(driver, 60)
console = args["console"]


def shot(name):
    """A screenshot of the whole page, however long."""
    shot_no[0] += 1
    metrics = driver.execute_cdp_cmd("Page.getLayoutMetrics", {})
    size = metrics.get("cssContentSize") or metrics["contentSize"]
    data = driver.execute_cdp_cmd("Page.captureScreenshot", {
        "format": "png", "captureBeyondViewport": True,
        "clip": {"x": 0, "y": 0, "width": size["width"], "height": min(size["height"], 8000), "scale": 1}})
    path = os.path.join(args["shots"], "%02d-%s.png" % (shot_no[0], name))
    with open(path, "wb") as f:
        f.write(base64.b64decode(data["data"]))


def h1():
    return driver.find_element(By.TAG_NAME, "h1").text


def open_page(path):
    driver.get(path if path.startswith("https://") else console + path)


def submit(form_locator):
    old = driver.find_element(By.TAG_NAME, "html")
    driver.find_element(*form_locator).submit()
    wait.until(EC.staleness_of(old))


def login(who, code):
    open_page("/console/login")
    check(h1() == "Log in", "the login page")
    driver.find_element(By.ID, "email").send_keys(who["email"])
    driver.find_element(By.ID, "password").send_keys(who["password"])
    if code:
        driver.find_element(By.ID, "totp").send_keys(code)
    submit((By.CSS_SELECTOR, "form.login"))


def logout():
    submit((By.CSS_SELECTOR, "header form"))
    check(h1() == "Log in", "logging out leads back to the login page")


def table_after(heading_id):
    rows = driver.find_elements(By.XPATH, "//h2[@id='%s']/following-sibling::section[1]//table//tbody/tr" % heading_id)
    return [(r.find_element(By.TAG_NAME, "th").text, r.find_element(By.TAG_NAME, "td").text) for r in rows]


try:
    # A learner gives permission for board reporting from the link in the certificate e-mail.
    open_page(args["board_link"])
    check("Report this activity to your board" in h1(), "the board-reporting page opens from the e-mail's link")
    shot("learner-board-form")
    Select(driver.find_element(By.ID, "board")).select_by_value("ABIM")
    driver.find_element(By.ID, "board_id").send_keys("12345678")
    Select(driver.find_element(By.ID, "birth_month")).select_by_value("3")
    Select(driver.find_element(By.ID, "birth_day")).select_by_value("14")
    driver.find_element(By.NAME, "consent").click()
    submit((By.CSS_SELECTOR, "main form"))
    check("will be reported" in driver.find_element(By.CSS_SELECTOR, ".notice").text, "the permission is taken")
    shot("learner-board-done")

    # Her follow-up e-mail's link: the changes she intended, one answer, and no more e-mails.
    open_page(args["followup_link"])
    check(h1() == "Have you made the change you intended?", "the follow-up page opens from its link")
    check(args["other_intent"] in driver.page_source, "the follow-up asks about the change she described herself")
    shot("learner-followup-form")
    radios = driver.find_elements(By.CSS_SELECTOR, "main form input[type=radio][value=made]")
    check(len(radios) == 2, "one question per intended change (%d)" % len(radios))
    for r in radios:
        r.click()
    driver.find_element(By.CSS_SELECTOR, "main form textarea").send_keys("Clinic rooms were booked")
    submit((By.CSS_SELECTOR, "main form"))
    check("your answers are in" in driver.find_element(By.CSS_SELECTOR, ".notice").text, "the follow-up is taken")
    shot("learner-followup-done")

    # The reviewer: the totals, never a learner.
    login(args["reviewer"], "")
    check(h1() == "Overview", "the reviewer lands on the overview")
    funnel = table_after("funnel")
    check([int(n) for _, n in funnel] == args["funnel"],
          "the funnel shows %s, the seed has %s" % ([n for _, n in funnel], args["funnel"]))
    check(len(driver.find_elements(By.CSS_SELECTOR, "svg.chart")) >= 4, "the overview draws its four charts")
    check(not driver.find_elements(By.LINK_TEXT, "Learners"), "a reviewer has no Learners link")
    professions = dict(table_after("professions"))
    check(professions == args["professions"], "certificates by profession %s, seed %s" % (professions, args["professions"]))
    shot("reviewer-overview")
    open_page("/console/outcomes")
    check(h1() == "Outcomes", "the outcomes page")
    check(len(driver.find_elements(By.CSS_SELECTOR, "#topics tbody tr")) == 3, "three topics on the outcomes page")
    check(args["other_intent"] in driver.page_source, "the intent described under Other is listed")
    check(len(driver.find_elements(By.CSS_SELECTOR, "#followups tbody tr")) == 2, "the follow-up answers are counted")
    check("Clinic rooms were booked" in driver.page_source, "what got in the way is listed")
    shot("reviewer-outcomes")
    open_page("/console/evaluation")
    check(h1() == "Evaluation", "the evaluation page")
    check("Sponsor logo on slide 3 (Gomez)" in driver.page_source, "the evaluation's Other texts are listed")
    shot("reviewer-evaluation")
    for path in ["/console/participants/%d" % args["record"]["id"], "/console/export/pars.csv",
                 "/console/participants?q=gomez"]:
        open_page(path)
        check(h1() == "Forbidden", "a reviewer is refused " + path)
        check(args["record"]["email"] not in driver.page_source, "a refused page shows no learner: " + path)
    shot("reviewer-forbidden")
    logout()

    # The admin, with the one-time code.
    login(args["admin"], totp(args["admin"]["totp_secret"]))
    check(h1() == "Overview", "the admin lands on the overview")
    flag = driver.find_elements(By.ID, "pars-flag")
    check(flag and "1 completions near the 30-day deadline" in flag[0].text, "the overview flags the report due soon")
    shot("admin-overview")
    open_page("/console/participants")
    driver.find_element(By.ID, "q").send_keys("gomez")
    submit((By.CSS_SELECTOR, "form[role=search]"))
    results = driver.find_elements(By.CSS_SELECTOR, "#results tbody tr")
    check(len(results) == 1 and args["record"]["email"] in results[0].text, "searching finds the one learner")
    shot("admin-search")
    old = driver.find_element(By.TAG_NAME, "html")
    driver.find_element(By.LINK_TEXT, args["record"]["name"]).click()
    wait.until(EC.staleness_of(old))
    check(h1() == args["record"]["name"], "the learner's record opens")
    src = driver.page_source
    for part in ["decisions", "attempt-1", "plans", "evaluation", "certificates", "mails", "board"]:
        check(driver.find_elements(By.ID, part), "the record shows its " + part)
    check(len(driver.find_elements(By.CSS_SELECTOR, "#decisions tbody tr")) == args["record"]["decision_points"],
          "every decision-point answer is on the record")
    check("12345678" in src, "the record shows the board ID the learner gave")
    shot("admin-record")

    open_page("/console/pars")
    check(h1() == "Board reporting", "the board-reporting page")
    text = driver.find_element(By.ID, "pars").text
    check("due in 5 days" in text, "the completion 25 days old is flagged as due soon")
    check("no completion (certificate) yet" in text, "the consent without a completion lists what is missing")
    shot("admin-pars")
    for f in os.listdir(downloads):
        os.remove(os.path.join(downloads, f))
    open_page("/console/export/pars.csv")
    target = os.path.join(downloads, "pars.csv")
    WebDriverWait(driver, 60).until(lambda d: os.path.exists(target) and not os.path.exists(target + ".crdownload"))
    with open(target, newline="", encoding="utf-8") as f:
        got = list(csv.reader(f))
    check(got[0] == ["board", "board_id", "first_name", "last_name", "birth_month", "birth_day", "completion_date",
                     "credit_type", "credits_claimed"], "the export's header: %s" % got[0])
    check(sorted(got[1:]) == sorted(args["pars"]), "the export %s, the seed %s" % (got[1:], args["pars"]))
    open_page("/console/pars")
    check("due in" not in driver.find_element(By.ID, "pars").text, "an exported completion is no longer flagged")

    open_page("/console/audit")
    audit = driver.find_element(By.ID, "audit").text
    check("view participant %d" % args["record"]["id"] in audit, "the audit log has the record's view")
    check("export pars.csv: 2 completions, 1 left out" in audit, "the audit log has the export")
    shot("admin-audit")

    erase = args["erase"]
    open_page("/console/participants/%d/erase" % erase["id"])
    check(h1() == "Erase a learner", "the erase page asks first")
    shot("admin-erase-confirm")
    driver.find_element(By.ID, "confirm").send_keys(erase["email"])
    submit((By.CSS_SELECTOR, "main form"))
    check(h1() == "Learner erased", "the learner is erased")
    shot("admin-erased")
    open_page("/console/participants?q=" + erase["last"])
    check(not driver.find_elements(By.CSS_SELECTOR, "#results tbody tr"), "the erased learner is not found")
    open_page("/console/")
    funnel = table_after("funnel")
    check([int(n) for _, n in funnel] == args["funnel"], "the totals keep the erased learner, anonymous")
    logout()
    shot("login")
finally:
    driver.quit()

if problems:
    print("%d problems" % len(problems))
    sys.exit(1)
print("console walk: all pages as the seed says (%d screenshots in %s)" % (shot_no[0], args["shots"]))
