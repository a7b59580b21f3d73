#!/usr/bin/python3
"""The demo's page in a real browser (Debian's Chromium, headless, driven
through chromedriver by Selenium): serves the built page on a free port of
127.0.0.1 and checks what a person sees there against the native demo run
headless with the same frames and keys: the canvas's pixels, byte for byte
after the colour table, and the text panel, exactly the program's text.

  browser_test.py --web DIR --demo VELDO_DEMO [--assets DIR] [--page-shot FILE.png]

DIR holds index.html and what it loads; VELDO_DEMO is the native program and
--assets the folder with its meshes and textures (default: the program's
folder). --page-shot writes a picture of the page after the interactive run.
"""

import argparse
import base64
import functools
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zlib

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

WIDTH, HEIGHT = 320, 200
failures = []


def fail(message):
    print(f'browser test: FAIL: {message}', file=sys.stderr, flush=True)
    failures.append(message)


class Quiet(http.server.SimpleHTTPRequestHandler):
    extensions_map = {'.html': 'text/html', '.js': 'text/javascript',
                      '.wasm': 'application/wasm', '': 'application/octet-stream'}

    def log_message(self, *args):
        pass


def serve(root):
    """A static server for the page's folder on a free port of 127.0.0.1."""
    handler = functools.partial(Quiet, directory=root)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def decode_indexed_png(data):
    """The RGBA bytes of an 8-bit indexed PNG, as the demo's screenshots are."""
    pos, width, height, palette, idat = 8, 0, 0, b'', []
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], 'big')
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            width, height = int.from_bytes(body[0:4], 'big'), int.from_bytes(body[4:8], 'big')
            if body[8] != 8 or body[9] != 3 or body[12] != 0:
                raise ValueError('not an 8-bit indexed PNG')
        elif kind == b'PLTE':
            palette = body
        elif kind == b'IDAT':
            idat.append(body)
        pos += 12 + length
    raw = zlib.decompress(b''.join(idat))
    prev = bytearray(width)
    rgba = bytearray(width * height * 4)
    for y in range(height):
        start = y * (width + 1)
        kind, row = raw[start], raw[start + 1:start + 1 + width]
        out = bytearray(width)
        for x in range(width):
            a = out[x - 1] if x else 0
            b = prev[x]
            c = prev[x - 1] if x else 0
            p = (0, a, b, (a + b) >> 1, paeth(a, b, c))[kind]
            out[x] = (row[x] + p) & 255
        for x, index in enumerate(out):
            at = (y * width + x) * 4
            rgba[at:at + 4] = palette[3 * index:3 * index + 3] + b'\xff'
        prev = out
    return width, height, bytes(rgba)


def headless(o, keys, frames):
    """The native demo run headless with a key script: its screenshot's pixels and its text."""
    with tempfile.TemporaryDirectory(prefix='veldo-browser-') as work:
        shot = os.path.join(work, 'shot.png')
        args = [o.demo, '--headless', '--screenshot', shot]
        if frames:
            args += ['--frames', str(frames)]
        if keys:
            args += ['--keys', keys]
        run = subprocess.run(args, cwd=o.assets, stdin=subprocess.DEVNULL,
                             capture_output=True, check=False)
        if run.returncode != 0:
            raise RuntimeError(f'{" ".join(args)}: {run.stderr.decode()}')
        with open(shot, 'rb') as f:
            _, _, rgba = decode_indexed_png(f.read())
        return rgba, run.stdout.decode()


class Page:
    """One Chromium with a page at a fixed viewport; every check goes through it."""

    def __init__(self, chromium, chromedriver):
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for arg in ['--headless=new', '--disable-gpu', '--window-size=1300,900']:
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument('--no-sandbox')  # Chromium's sandbox refuses root
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        self.driver = webdriver.Chrome(service=Service(chromedriver), options=options)
        self.errors = []
        self.name = ''

    def open(self, url, width=1300, height=440, name=None):
        self.collect()
        self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
            'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': False})
        self.name = name if name is not None else url
        self.driver.get('about:blank')
        self.driver.get(url)

    def collect(self):
        """Console errors and uncaught exceptions of the page so far."""
        for entry in self.driver.get_log('browser'):
            if entry['level'] == 'SEVERE':
                self.errors.append(f'{self.name}: {entry["message"]}')

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def dataset(self):
        return self.js("return Object.assign({}, document.getElementById('screen').dataset)")

    def until(self, what, test, arg=None, timeout=10):
        """Waits until the function `test(arg)` holds in the page."""
        deadline = time.monotonic() + timeout
        while not self.js(f'return ({test})(arguments[0])', arg):
            if time.monotonic() > deadline:
                raise RuntimeError(f'{self.name}: {what} (state {self.dataset()})')
            time.sleep(0.02)

    def wait_state(self, *states):
        self.until(f'the page never reached {" or ".join(states)}',
                   "(s) => s.includes(document.getElementById('screen').dataset.state)", list(states))

    def frames_reached(self, n, what):
        self.until(what, "(n) => Number(document.getElementById('screen').dataset.frames) >= n", n)

    def state(self):
        seen = self.js("""
            const canvas = document.getElementById('screen');
            const pixels = canvas.getContext('2d').getImageData(0, 0, 320, 200).data;
            let bytes = '';
            for (let i = 0; i < pixels.length; i += 8192) {
              bytes += String.fromCharCode.apply(null, pixels.subarray(i, i + 8192));
            }
            return {state: canvas.dataset.state, frames: Number(canvas.dataset.frames),
                    keys: canvas.dataset.keys,
                    text: document.getElementById('text').textContent, pixels: btoa(bytes)};""")
        seen['pixels'] = base64.b64decode(seen['pixels'])
        return seen

    def keys(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()

    def quit(self):
        self.collect()
        self.driver.quit()


def same_pixels(what, seen, expected):
    differing = [i for i in range(len(expected)) if seen[i] != expected[i]]
    if differing:
        p = differing[0] >> 2
        fail(f'{what}: {len(differing)} of {len(expected)} canvas bytes differ from the headless '
             f'screenshot, first at pixel ({p % WIDTH}, {p // WIDTH})')


def lit(pixels):
    return sum(1 for i in range(0, len(pixels), 4) if pixels[i] | pixels[i + 1] | pixels[i + 2])


def same_text(what, seen, expected, frames):
    """The text up to the report is the program's own, as piped; the panel is
    the page's terminal, so the report starts on a fresh line there, as it does
    natively on a terminal. The report's figures come from the clock, so only
    its frames and its form are compared."""
    before = expected[:expected.index('There were: ')] + '\n'
    form = re.compile(rf'There were: \d+\.\d seconds and {frames} frames\n\d+\.\d fps\n')
    if not seen.startswith(before) or not form.fullmatch(seen[len(before):]):
        fail(f"{what}: the text panel is not the program's text:\n{seen}\n-- expected --\n{expected}")


def run_checks(o, page, base):
    # Scripted runs: the start key counts as pressed, the canvas keeps the
    # last frame. 't' in frame 10 rebuilds the palette, so a stale colour
    # table shows; without it the picture must differ.
    pictures = {}
    for keys, frames in [('10:t', 40), ('', 40)]:
        query = f'?frames={frames}' + (f'&keys={keys}' if keys else '')
        page.open(base + query)
        page.wait_state('ended', 'failed')
        seen = page.state()
        expected, text = headless(o, keys, frames)
        if seen['state'] != 'ended':
            fail(f'{query}: the run did not end: {seen["text"]}')
        if lit(seen['pixels']) < 1000:
            fail(f'{query}: the canvas is (nearly) black')
        same_pixels(query, seen['pixels'], expected)
        same_text(query, seen['text'], text, frames)
        pictures[query] = seen['pixels']
    if pictures['?frames=40'] == pictures['?frames=40&keys=10:t']:
        fail("the key 't' in frame 10 did not change the picture")

    # A person's run: the page waits for the start key, keys from the page
    # reach the loop, Esc shows the report. The keys the loop read, replayed
    # headless, give the same last frame.
    page.open(base, name='(a person)')
    page.wait_state('waiting')
    seen = page.state()
    if not seen['text'].endswith('Hit any key to begin'):
        fail(f'the page does not wait: {seen["text"]}')
    time.sleep(0.2)
    if page.dataset()['state'] != 'waiting':
        fail('the run began without a key')
    page.keys(Keys.ENTER)
    page.frames_reached(5, 'no frames after the start key')
    page.keys('e')
    page.until("the key 'e' did not reach the frame loop",
               "(k) => document.getElementById('screen').dataset.keys.includes(k)", ':e')
    page.frames_reached(60, 'the frames stopped')
    page.keys(Keys.ESCAPE)
    page.wait_state('ended')
    seen = page.state()
    if not re.fullmatch(r'\d+:e,\d+:esc', seen['keys']):
        fail(f"keys read by the loop: '{seen['keys']}'")
    expected, text = headless(o, seen['keys'], 0)
    same_pixels(f'keys {seen["keys"]}', seen['pixels'], expected)
    same_text(f'keys {seen["keys"]}', seen['text'], text, seen['frames'])
    # Scaled by a whole factor, without smoothing.
    look = page.js("""
        const canvas = document.getElementById('screen');
        const box = canvas.getBoundingClientRect();
        return {width: box.width, height: box.height,
                rendering: getComputedStyle(canvas).imageRendering};""")
    factor = look['width'] / WIDTH
    if factor != int(factor) or look['height'] != HEIGHT * factor or look['rendering'] != 'pixelated':
        fail(f'the canvas is shown at {look["width"]} x {look["height"]}, {look["rendering"]}')
    if o.page_shot:
        page.driver.save_screenshot(o.page_shot)

    # A click on the picture starts the run as a key does.
    page.open(base, name='(a click)')
    page.wait_state('waiting')
    page.driver.find_element(By.ID, 'screen').click()
    page.frames_reached(2, 'a click did not start the run')
    page.keys(Keys.ESCAPE)
    page.wait_state('ended')

    # A window too narrow for both: the text follows right under the picture
    # (wrapped flex lines must not share out the window's height).
    page.open(base, 700, 900, name='(narrow)')
    page.wait_state('waiting')
    stacked = page.js("""
        const picture = document.getElementById('screen').getBoundingClientRect();
        const text = document.getElementById('text').getBoundingClientRect();
        return {below: text.top - picture.bottom, width: picture.width};""")
    if stacked['width'] != 640 or not 0 <= stacked['below'] <= 24:
        fail(f'narrow window: canvas {stacked["width"]} wide, text {stacked["below"]} px below it')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--web', required=True)
    parser.add_argument('--demo', required=True)
    parser.add_argument('--assets')
    parser.add_argument('--page-shot')
    o = parser.parse_args()
    o.web, o.demo = os.path.realpath(o.web), os.path.realpath(o.demo)
    o.assets = os.path.realpath(o.assets or os.path.dirname(o.demo))
    chromium = shutil.which('chromium') or shutil.which('chromium-browser')
    chromedriver = shutil.which('chromedriver')
    if not chromium or not chromedriver:
        print('browser test: FAIL: no chromium and chromedriver on PATH', file=sys.stderr)
        return 1
    server = serve(o.web)
    base = f'http://127.0.0.1:{server.server_address[1]}/'
    try:
        page = Page(chromium, chromedriver)
    except WebDriverException as e:
        print(f'browser test: FAIL: Chromium did not start: {e.msg}', file=sys.stderr)
        return 1
    try:
        run_checks(o, page, base)
    except (RuntimeError, WebDriverException) as e:
        fail(str(e))
    finally:
        page.quit()
        server.shutdown()
    for error in page.errors:
        fail(f'console: {error}')
    if failures:
        return 1
    print('browser test: passed (scripted runs, keys from the page, report)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
