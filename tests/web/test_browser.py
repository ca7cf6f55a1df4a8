"""The web console in a real browser: headless Chromium driven through Selenium.

With LUMRA_CONSOLE_SCREENSHOT set, also writes a picture of the console beside the stage there
(docs/console.png in the README comes from this); with LUMRA_SHOW_SCREENSHOT set, a picture of
the show panel on a phone-sized page (docs/show-panel.png).
"""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from PIL import Image, ImageChops
from selenium import webdriver
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

import webstage

# Reads the live view's pixel at (x, y) from the page's canvas.
READ_PIXEL = """
const view = document.getElementById("view");
const [r, g, b] = view.getContext("2d").getImageData(arguments[0], arguments[1], 1, 1).data;
return [r, g, b, Number(view.dataset.frame || 0)];
"""


def near(colour, wanted, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


def open_browser(profile, size):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless=new", "--no-sandbox", "--disable-gpu",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--no-first-run", "--disable-dev-shm-usage",
                 f"--user-data-dir={profile}", f"--window-size={size}"]:
        options.add_argument(flag)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class BrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stage = webstage.Stage()
        cls.profile = tempfile.mkdtemp(prefix="lumra-chromium-")
        cls.browser = open_browser(cls.profile, "1400,760")
        cls.browser.get(f"http://{webstage.HOST}:{cls.stage.http_port}/")
        cls.wait = WebDriverWait(cls.browser, 10, poll_frequency=0.02)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.stage.close()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def type_cue(self, line):
        """Types `line` into the cue line, presses Enter and returns the answer shown."""
        answer = self.browser.find_element(By.ID, "answer")
        self.browser.execute_script("arguments[0].textContent = ''", answer)
        cue = self.browser.find_element(By.ID, "cue")
        cue.clear()
        cue.send_keys(line, Keys.ENTER)
        return self.wait.until(lambda _: answer.text)

    def history(self):
        """The cues in the history, newest first."""
        # Read in one step: the page redraws the list whenever a cue is sent.
        return self.browser.execute_script(
            "return Array.from(document.querySelectorAll('#history button'),"
            " (item) => item.innerText)")

    def wait_for_view(self, colour, at=(400, 20)):
        """Waits until the page's view shows `colour` at `at`; the frame number shown."""
        seen = []

        def shows(_):
            pixel = self.browser.execute_script(READ_PIXEL, *at)
            seen.append(pixel)
            return pixel[3] if near(pixel[:3], colour) else False

        try:
            return self.wait.until(shows)
        except Exception:
            self.fail(f"the view never showed {colour}; last {seen[-1:]}")

    def test_cues_from_the_page(self):
        # A cue typed into the cue line, and its answer.
        self.assertEqual(self.type_cue("-bgc 0000c0 clear"), "OK")
        self.wait_for_view((0, 0, 0xc0))
        self.assertEqual(self.type_cue("-bgc 00a000 clear"), "OK")
        self.wait_for_view((0, 0xa0, 0))
        # An unknown word: the text-line intake's answer.
        self.assertEqual(self.type_cue("dance"), 'ERR Unknown command "dance"')

        # The history, newest first; one click sends a cue again.
        newest = ["dance", "-bgc 00a000 clear", "-bgc 0000c0 clear"]
        self.wait.until(lambda _: self.history()[:3] == newest)
        self.browser.find_elements(By.CSS_SELECTOR, "#history button")[2].click()
        self.wait_for_view((0, 0, 0xc0))
        self.wait.until(lambda _: self.browser.find_element(By.ID, "answer").text == "OK")
        self.wait.until(lambda _: self.history()[:3] == [newest[2], newest[0], newest[1]])

        # The status bar's figures.
        self.wait.until(lambda _: self.browser.find_element(By.ID, "records").text.isdigit())
        self.wait.until(lambda _: self.browser.find_element(By.ID, "fonts").text not in ("", "-"))

    def test_the_page_loads_its_own_style_and_script_under_its_policy(self):
        # Blocked by the Content-Security-Policy, the style would leave the page white and the
        # script would leave the figures at "-".
        background = self.browser.execute_script(
            "return getComputedStyle(document.body).backgroundColor")
        self.assertEqual(background, "rgb(17, 17, 17)")
        self.wait.until(lambda _: self.browser.find_element(By.ID, "records").text.isdigit())
        # Inline script is refused: the page runs its own file and nothing else.
        ran = self.browser.execute_script("""
            const probe = document.createElement("script");
            probe.textContent = "window.inlineRan = true";
            document.body.append(probe);
            return window.inlineRan === true;""")
        self.assertFalse(ran)

    def test_buttons(self):
        self.assertEqual(self.type_cue("-bgc 602040 clear"), "OK")
        self.assertEqual(self.type_cue("-t 'Act II' -p center -fs 96 -fc ffcc00"), "OK")
        # hide: the status bar leaves the bottom of the view.
        self.browser.find_element(By.ID, "hide").click()
        self.wait_for_view((0x60, 0x20, 0x40), at=(5, 595))
        # save, with the file name given: the PNG is the canvas, as the client's save writes it.
        path = os.path.join(self.stage.dir, "from the page.png")
        name = self.browser.find_element(By.ID, "savename")
        name.clear()
        name.send_keys(path)
        self.browser.find_element(By.ID, "save").click()
        self.wait.until(lambda _: os.path.exists(path) and os.path.getsize(path) > 0)
        self.wait.until(lambda _: self.browser.find_element(By.ID, "answer").text == "OK")
        client = os.path.join(self.stage.dir, "client.png")
        subprocess.run([os.environ["LUMRA_EXECUTABLE"], "--bind", self.stage.bind, "-i", client,
                        "save"], check=True, timeout=10)
        self.wait.until(lambda _: os.path.exists(client) and os.path.getsize(client) > 0)
        saved = Image.open(path).convert("RGB")
        self.assertEqual(saved.size, (800, 600))
        self.assertIsNone(ImageChops.difference(saved, Image.open(client).convert("RGB")).getbbox())
        self.assertEqual(saved.getpixel((5, 5)), (0x60, 0x20, 0x40))
        self.assertTrue(any(near(saved.getpixel((x, 300)), (0xff, 0xcc, 0)) for x in range(800)))
        # clear: back to the default background.
        self.browser.find_element(By.ID, "clear").click()
        self.wait_for_view((0x22, 0x22, 0x22))

        if os.environ.get("LUMRA_CONSOLE_SCREENSHOT"):
            self.assertEqual(self.type_cue("-bgc 1a1a2e clear"), "OK")
            self.assertEqual(self.type_cue("-t 'Act II' -p center -fs 96 -fc ffcc00"), "OK")
            self.assertEqual(self.type_cue("-t 'The garden' -p center -y 90 -fs 40"), "OK")
            self.wait_for_view((0x1a, 0x1a, 0x2e))
            name.clear()
            name.send_keys("act2.png")
            self.browser.find_element(By.ID, "cue").clear()
            self.browser.find_element(By.ID, "cue").send_keys("-t 'Scene 3' -p center")
            self.browser.save_screenshot(os.environ["LUMRA_CONSOLE_SCREENSHOT"])


EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "show")


class ShowPanelTest(unittest.TestCase):
    """The show panel on a phone-sized page: GO from its button and from Space, a click to put a
    cue on standby, names shown as text."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="lumra-show-")
        for picture in ["dusk.png", "moon.png"]:
            shutil.copy(os.path.join(EXAMPLES, picture), cls.folder)
        cls.show = os.path.join(cls.folder, "show.txt")
        with open(cls.show, "w") as show:
            show.write("\n".join([
                "-bgc 101828 clear                                    # Preset: a dark house",
                "-t 'Dusk' -f FreeSerif -fs 96 -fc ffcc66 -p center   # Title <b>x</b>",
                "-i dusk.png -p center                                # Dusk",
                "-i moon.png -p center                                # Moonrise",
                "-t 'Act II -p center",
                "-bgc 000000 clear                                    # Blackout",
            ]) + "\n")
        cls.stage = webstage.Stage({"LUMRA_SHOW": cls.show})
        cls.profile = tempfile.mkdtemp(prefix="lumra-chromium-")
        cls.browser = open_browser(cls.profile, "390,844")
        # A phone's page, whatever size the headless window takes.
        cls.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
        cls.browser.get(f"http://{webstage.HOST}:{cls.stage.http_port}/")
        cls.wait = WebDriverWait(cls.browser, 10, poll_frequency=0.02)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.stage.close()
        shutil.rmtree(cls.profile, ignore_errors=True)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def standby(self):
        return json.loads(self.stage.get("/show")[2])["standby"]

    def marked(self):
        """The index of the cue the page marks as on standby, or None."""
        return self.browser.execute_script("""
            const items = Array.from(document.querySelectorAll("#show li"));
            const at = items.findIndex((item) => item.getAttribute("aria-current") === "step");
            return at < 0 ? null : at;""")

    def put_on_standby(self, index):
        self.browser.find_elements(By.CSS_SELECTOR, "#show li button")[index].click()
        self.wait.until(lambda _: self.standby() == index and self.marked() == index)

    def test_the_list_shows_names_as_text_and_marks_standby_and_broken_cues(self):
        items = self.wait.until(
            lambda _: self.browser.find_elements(By.CSS_SELECTOR, "#show li") or False)
        self.assertEqual(len(items), 6)
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, "#show b"), [])
        self.assertIn("Title <b>x</b>", items[1].text)
        self.assertEqual(items[4].get_attribute("class"), "broken")
        self.assertIn("unterminated single quote", items[4].text)
        self.assertEqual([item.get_attribute("class") for item in items].count("broken"), 1)
        # Phone-sized: the panel lies under the live view.
        view = self.browser.find_element(By.ID, "view").rect
        panel = self.browser.find_element(By.ID, "showpanel").rect
        self.assertGreaterEqual(panel["y"], view["y"] + view["height"])

    def test_go_from_the_button_and_from_space(self):
        self.wait.until(lambda _: self.marked() is not None)
        self.put_on_standby(2)
        gone = len(self.stage.logged("GO cue 2 (cues 0 to 5): Dusk"))
        self.browser.find_element(By.ID, "go").click()
        self.wait.until(lambda _: self.standby() == 3 and self.marked() == 3)
        self.assertTrue(self.stage.await_logged("GO cue 2 (cues 0 to 5): Dusk", gone + 1))
        self.assertEqual(len(self.stage.logged("GO cue 2 (cues 0 to 5): Dusk")), gone + 1)
        self.wait.until(lambda _: self.browser.find_element(By.ID, "answer").text == "OK")

        # Space in the cue line is a space, not GO.
        cue = self.browser.find_element(By.ID, "cue")
        cue.clear()
        cue.send_keys("a b")
        self.assertEqual(cue.get_attribute("value"), "a b")
        # Space on the page, whatever has focus but the cue line, is GO: once.
        self.browser.execute_script("document.activeElement.blur()")
        ActionChains(self.browser).send_keys(Keys.SPACE).perform()
        self.wait.until(lambda _: self.standby() == 4 and self.marked() == 4)
        self.assertTrue(webstage.wait_until(
            lambda: self.stage.logged("GO cue 3 (cues 0 to 5): Moonrise"), 10))
        # On a cue's button too: GO, not a click that puts that cue on standby.
        self.put_on_standby(0)
        ActionChains(self.browser).send_keys(Keys.SPACE).perform()
        self.wait.until(lambda _: self.standby() == 1 and self.marked() == 1)
        self.assertEqual(self.standby(), 1)

    def test_a_click_puts_a_cue_on_standby(self):
        self.wait.until(lambda _: self.marked() is not None)
        for index in [5, 0, 3]:
            with self.subTest(index=index):
                self.put_on_standby(index)
        self.assertFalse(self.stage.logged("GO cue 5 (cues 0 to 5)"))

    def test_zz_screenshot(self):
        if not os.environ.get("LUMRA_SHOW_SCREENSHOT"):
            self.skipTest("LUMRA_SHOW_SCREENSHOT is not set")
        self.put_on_standby(1)
        self.browser.find_element(By.ID, "go").click()
        self.wait.until(lambda _: self.marked() == 2)
        self.wait.until(lambda _: self.browser.find_element(By.ID, "showstandby").text == "2 Dusk")
        # The view shows the title: some pixel of its middle row is the title's colour.
        self.wait.until(lambda _: self.browser.execute_script("""
            const data = document.getElementById("view").getContext("2d")
                .getImageData(0, 300, 800, 1).data;
            for (let i = 0; i < data.length; i += 4)
                if (data[i] > 200 && data[i + 1] > 150) return true;
            return false;"""))
        self.browser.execute_script("window.scrollTo(0, 0)")
        self.browser.save_screenshot(os.environ["LUMRA_SHOW_SCREENSHOT"])


class ReconnectTest(unittest.TestCase):
    """A page left open while the stage ends and starts again, as its service manager restarts
    it after a crash: the page says that it waits, then follows the new stage, new token and all,
    by itself."""

    def test_the_page_follows_a_new_start(self):
        first = webstage.Stage()
        profile = tempfile.mkdtemp(prefix="lumra-chromium-")
        browser = open_browser(profile, "900,700")
        second = None
        try:
            wait = WebDriverWait(browser, 20, poll_frequency=0.02)
            browser.get(f"http://{webstage.HOST}:{first.http_port}/")
            link = browser.find_element(By.ID, "link")
            wait.until(lambda _: browser.execute_script(READ_PIXEL, 5, 5)[3] > 0)
            self.assertFalse(link.is_displayed())

            first.process.kill()
            first.process.wait()
            wait.until(lambda _: link.is_displayed())
            self.assertIn("reconnecting", link.text)

            second = webstage.Stage(bind=first.bind, http_port=first.http_port)
            self.assertNotEqual(second.token, first.token)
            wait.until(lambda _: not link.is_displayed())
            # The new stage's token: an action from the page is carried out.
            cue = browser.find_element(By.ID, "cue")
            cue.send_keys("-bgc 00a0a0 clear", Keys.ENTER)
            wait.until(lambda _: browser.find_element(By.ID, "answer").text == "OK")
            # The view follows the new stage from its own first frame.
            wait.until(lambda _: near(browser.execute_script(READ_PIXEL, 5, 5)[:3],
                                      (0, 0xa0, 0xa0)))
        finally:
            browser.quit()
            shutil.rmtree(profile, ignore_errors=True)
            if second:
                second.close()
            try:
                first.close()
            except AssertionError:
                pass  # it ended by the test's kill


if __name__ == "__main__":
    unittest.main(verbosity=2)
