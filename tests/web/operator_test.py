"""quorvane-web for its operator: /healthz answers 200 while a visit can
start and the inbox be written, 503 with the reason otherwise; /metrics, on
the operator's listener only, gives the figures in Prometheus' text format
and they follow what visitors do.
"""
import os
import re
import time
import unittest
import urllib.error
import urllib.request

from gateway import Gateway, Visitor, fill_join_form, handshake_answer, quit_program


def get(url):
    """(status, body) of a GET."""
    try:
        with urllib.request.urlopen(url, timeout=10) as r:
            return r.status, r.read().decode(), r.headers.get("Content-Type")
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode(), e.headers.get("Content-Type")


def figures(text):
    """The samples of a Prometheus text answer, by name with its labels."""
    samples = {}
    for line in text.splitlines():
        if line.startswith("#") or not line:
            continue
        name, value = line.rsplit(" ", 1)
        samples[name] = float(value)
    return samples


class Operator(unittest.TestCase):
    def start(self, *options, **kwargs):
        gw = Gateway("--metrics", "127.0.0.1:0", *options, **kwargs)
        self.addCleanup(gw.stop)
        said = gw.wait_log(r"figures and health for the operator on 127\.0\.0\.1:(\d+)")
        self.assertIsNotNone(said, "".join(gw.log))
        gw.figures_url = "http://127.0.0.1:" + re.search(r"127\.0\.0\.1:(\d+)", said).group(1)
        return gw

    def figures(self, gw):
        status, body, kind = get(gw.figures_url + "/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(kind, "text/plain; version=0.0.4; charset=utf-8")
        return figures(body)

    def test_the_figures_follow_the_visitors_and_stay_off_their_port(self):
        gw = self.start("--max-per-address", "1")
        self.assertEqual(get(gw.url("/metrics"))[0], 404)
        self.assertEqual(get(gw.figures_url + "/")[0], 404)
        start = self.figures(gw)
        self.assertEqual(start['quorvane_web_visitors{state="connected"}'], 0)
        self.assertEqual(start['quorvane_web_visits_started_total'], 0)
        v = Visitor(gw)
        fill_join_form(v, "Zed", "22")
        self.assertEqual(handshake_answer(gw)[0], 503)  # a second from the same address
        self.assertEqual(handshake_answer(gw, ["Origin: http://evil.example"])[0], 403)
        during = self.figures(gw)
        self.assertEqual(during['quorvane_web_visitors{state="connected"}'], 1)
        self.assertEqual(during['quorvane_web_refusals_total{reason="address_sessions"}'], 1)
        self.assertEqual(during['quorvane_web_visits_started_total'], 1)
        quit_program(v)
        self.assertTrue(v.wait_closed(), v.text())
        self.assertTrue(gw.wait_log(r"session 1 from 127\.0\.0\.1 ended"))
        after = self.figures(gw)
        self.assertEqual(after['quorvane_web_visitors{state="connected"}'], 0)
        self.assertEqual(after['quorvane_web_visits_ended_total{how="quit"}'], 1)
        self.assertEqual(after['quorvane_web_applications_total{outcome="delivered"}'], 1)
        self.assertEqual(after['quorvane_web_applications_saved_total'], 1)
        # Mail owed: its count, and the age of the oldest.
        self.assertEqual(after["quorvane_web_mail_owed"], 0)
        # (The mailer's own state, a visit's folder in it, and the inbox's older folder.)
        owed = os.path.join(gw.home, ".quorvane-mail", "owed")
        for folder, name, age in ((owed, "a", 7200), (os.path.join(owed, "20270103T040000Z-abcdEFGH"), "c", 60),
                                  (os.path.join(gw.inbox, ".unmailed"), "b", 60)):
            os.makedirs(folder, exist_ok=True)
            open(os.path.join(folder, name), "w").close()
            os.utime(os.path.join(folder, name), (time.time() - age, time.time() - age))
        later = self.figures(gw)
        self.assertEqual(later["quorvane_web_mail_owed"], 3)
        self.assertGreaterEqual(later["quorvane_web_mail_owed_oldest_seconds"], 7200)
        self.assertLess(later["quorvane_web_mail_owed_oldest_seconds"], 7300)

    def test_health_says_whether_a_visit_can_start_and_the_inbox_be_written(self):
        gw = self.start("--max-visitors", "1", visit_script="cat\n")
        for url in (gw.url("/healthz"), gw.figures_url + "/healthz"):
            self.assertEqual(get(url)[:2], (200, "ok\n"))
        v = Visitor(gw)
        self.assertTrue(v.pump(lambda: gw.wait_log(r"session 1 from .* started", 0.1) is not None, 10))
        self.assertEqual(get(gw.url("/healthz"))[:2], (503, "full: 1 sessions at once\n"))
        v.close()
        self.assertTrue(gw.wait_log(r"session 1 from .* ended"))
        os.makedirs(os.path.dirname(gw.inbox), exist_ok=True)
        with open(gw.inbox, "w"):
            pass  # a file where the inbox goes
        self.assertEqual(get(gw.url("/healthz"))[:2], (503, "the inbox is not a directory\n"))
        os.remove(gw.inbox)
        os.chmod(os.path.join(gw.scratch, "stand-in"), 0o644)
        self.assertEqual(get(gw.figures_url + "/healthz")[:2], (503, "the visit program cannot be run\n"))


if __name__ == "__main__":
    unittest.main()
