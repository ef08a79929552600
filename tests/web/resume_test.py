"""A visit outlives its connection: scripted pages whose network (a relay
of the test's own) freezes or drops mid-form come back with the visit's
token to the same screen and save what was typed; the visit waits out its
grace time and then ends as a hang-up does; a second page takes a visit
over; tokens of ended visits and made-up ones are refused; detached visits
count against the caps. The long cuts are classes of their own, so that
ctest runs them beside the rest.
"""
import fcntl
import os
import shutil
import signal
import struct
import tempfile
import termios
import time
import unittest

from gateway import Gateway, Proxy, Visitor, handshake_answer, keys, row


def half_fill(visitor):
    """From the menu: the join form with an alias and part of its second answer."""
    assert visitor.wait_for("I think quorvane"), visitor.text()
    visitor.send(keys("<open:join>"))
    assert visitor.wait_for("age and dob"), visitor.text()
    visitor.send("Zed\r2")
    assert visitor.pump(lambda: "2" in visitor.screen.display[row("<line:2>")]), visitor.text()
    assert visitor.token, "the gateway gave no token"


def finish_and_leave(test, gw, visitor):
    """The rest of the answer, the form saved and the page closed: the
    application reached the group with both answers."""
    visitor.send("2" + keys("<line:last>") + "\r")
    test.assertTrue(visitor.wait_for("Saving file:"), visitor.text())
    visitor.close()
    test.assertTrue(gw.wait_log(r"ended .*delivered 1", 60), "".join(gw.log))
    saved = [f for f in gw.inbox_files() if f.endswith("Zed-join.qrv")]
    test.assertEqual(len(saved), 1, gw.inbox_files())
    with open(os.path.join(gw.inbox, saved[0]), "rb") as f:
        data = f.read()
    test.assertIn(b"Zed", data)
    test.assertIn(b"22", data)


def come_back(test, through, before, screen, cursor):
    """A page with before's token: the whole screen and the cursor as they were."""
    again = Visitor(through, token=before.token)
    test.assertTrue(again.pump(lambda: again.screen.display == screen and again.cursor() == cursor, 60),
                    again.text() + f"\ncursor {again.cursor()}, was {cursor}")
    test.assertEqual(again.token, before.token)
    test.assertEqual(again.keys_taken, len(keys("<open:join>")) + len("Zed\r2"))
    return again


def told_on_coming_back(test, gw, token):
    """The line a page coming back with token is told as the gateway
    closes it, finding no visit to give it."""
    late = Visitor(gw, token=token)
    test.assertTrue(late.wait_closed())
    test.assertEqual(late.close_code, 4004)
    return late.line


def cut_for(test, seconds):
    """The network frozen for seconds, then every connection dropped; the
    page comes back through it and saves."""
    gw = Gateway(grace=None)
    proxy = Proxy(gw)
    try:
        v = Visitor(proxy)
        half_fill(v)
        screen, cursor = list(v.screen.display), v.cursor()
        proxy.freeze()
        frozen = time.monotonic()
        if seconds > 30:
            # Silent past its limit, the connection is given up by the gateway.
            test.assertTrue(gw.wait_log(r"session 1: connection lost; the visit waits 600s", 40))
        time.sleep(max(0, frozen + seconds - time.monotonic()))
        proxy.cut()
        proxy.thaw()
        again = come_back(test, proxy, v, screen, cursor)
        finish_and_leave(test, gw, again)
    finally:
        proxy.close()
        gw.stop()


class Resume(unittest.TestCase):
    def test_a_page_cut_off_mid_form_comes_back_to_it_and_saves(self):
        gw = Gateway(grace=None)
        proxy = Proxy(gw)
        try:
            v = Visitor(proxy)
            half_fill(v)
            self.assertEqual(v.grace, 600)
            self.assertEqual(len(v.token), 32)
            screen, cursor = list(v.screen.display), v.cursor()
            proxy.cut()
            self.assertTrue(gw.wait_log(r"session 1: connection lost; the visit waits 600s"))
            # From another address, as a phone that changed network.
            again = Visitor(gw, token=v.token, source="127.0.0.3")
            self.assertTrue(again.pump(lambda: again.screen.display == screen and again.cursor() == cursor),
                            again.text())
            self.assertTrue(gw.wait_log(r"session 1: its page came back from 127\.0\.0\.3"))
            finish_and_leave(self, gw, again)
        finally:
            proxy.close()
            gw.stop()

    def test_a_page_that_closes_itself_ends_the_visit_at_once(self):
        gw = Gateway(grace=None)
        try:
            v = Visitor(gw)
            half_fill(v)
            v.close()
            self.assertTrue(gw.wait_log(r"session 1 from .* ended", 60))
            self.assertEqual(gw.wait_no_descendants(60), [])
            line = told_on_coming_back(self, gw, v.token)
            self.assertEqual(line, "The visit has ended; no application was sent to the group.")
        finally:
            gw.stop()

    def test_a_second_page_with_the_token_takes_the_visit_over(self):
        gw = Gateway(grace=None)
        try:
            first = Visitor(gw)
            half_fill(first)
            screen, cursor = list(first.screen.display), first.cursor()
            second = come_back(self, gw, first, screen, cursor)
            self.assertTrue(first.wait_closed())
            self.assertEqual(first.close_code, 4001)
            self.assertEqual(first.line, "This visit is now open in another tab or window.")
            self.assertTrue(gw.wait_log(r"session 1: taken over by a page from 127\.0\.0\.1"))
            finish_and_leave(self, gw, second)
        finally:
            gw.stop()

    def test_a_page_taking_over_a_visit_held_back_by_a_stalled_one_gets_its_screen_flowing(self):
        # A visit that writes without end fills what waits for a page whose
        # network froze, and is held back; the page that takes it over lets
        # it run again.
        gw = Gateway(visit_script="exec yes 'the visit writes on'\n", grace=None)
        proxy = Proxy(gw)
        try:
            v = Visitor(proxy)
            self.assertTrue(v.wait_for("the visit writes on"))
            self.assertTrue(v.token)
            proxy.freeze()
            # The relay's side of the gateway's connection stops filling
            # once the gateway holds the visit back.
            upstream = proxy.pairs[0][1]
            waiting, deadline = -1, time.monotonic() + 20
            while time.monotonic() < deadline:
                time.sleep(0.2)
                now = struct.unpack("i", fcntl.ioctl(upstream, termios.FIONREAD, b"\0\0\0\0"))[0]
                if now == waiting:
                    break
                waiting = now
            again = Visitor(gw, token=v.token)
            self.assertTrue(again.pump(lambda: again.received > 4 * 1024 * 1024, 30), again.received)
        finally:
            proxy.close()
            gw.stop()

    def test_tokens_of_no_visit_are_refused_with_a_clear_line(self):
        gw = Gateway(grace=None)
        try:
            for made_up in ("0" * 32, "web1." + "f" * 32, "x" * 70, "../../etc"):
                with self.subTest(token=made_up):
                    v = Visitor(gw, token=made_up)
                    self.assertTrue(v.wait_closed())
                    self.assertEqual(v.close_code, 4004)
                    self.assertTrue(v.line.startswith("There is no visit here to come back to"), v.line)
                    self.assertEqual(v.close_reason, v.line)
            self.assertEqual(gw.descendants(), [])
        finally:
            gw.stop()

    def test_a_visit_not_come_back_to_ends_as_a_hang_up_and_its_page_is_told(self):
        gw = Gateway(grace=2)
        try:
            v = Visitor(gw)
            half_fill(v)
            v.send("2" + keys("<line:last>") + "\r")
            self.assertTrue(v.wait_for("Saving file:"), v.text())
            v.vanish()
            self.assertTrue(gw.wait_log(r"session 1: its page did not come back within 2s; hung up", 60))
            self.assertTrue(gw.wait_log(r"session 1 from .* ended .*delivered 1", 60))
            saved = [f for f in gw.inbox_files() if f.endswith("Zed-join.qrv")]
            self.assertEqual(len(saved), 1, gw.inbox_files())
            line = told_on_coming_back(self, gw, v.token)
            self.assertEqual(line, "The connection stayed lost for 2 seconds. "
                                   f"Your application reached the group: {saved[0]}.")
        finally:
            gw.stop()

    def test_the_longest_session_counts_the_time_detached(self):
        # Long enough for the menu to come on a loaded machine before
        # the page goes.
        gw = Gateway("--max-session", "8", grace=60)
        try:
            v = Visitor(gw)
            self.assertTrue(v.wait_for("I think quorvane"), v.text())
            self.assertTrue(v.token, "the gateway gave no token")
            v.vanish()
            self.assertTrue(gw.wait_log(r"session 1: connection lost"))
            self.assertFalse(any("reached its" in line for line in gw.log), gw.log)
            self.assertTrue(gw.wait_log(r"session 1: reached its 8s; hung up", 60))
            self.assertTrue(gw.wait_log(r"session 1 from .* ended", 60))
            line = told_on_coming_back(self, gw, v.token)
            self.assertEqual(line, "The session ended: a visit may last 8 seconds at most. "
                                   "The visit has ended; no application was sent to the group.")
        finally:
            gw.stop()

    def test_a_page_coming_back_as_its_visit_ends_unseen_is_told_how_it_ended(self):
        # The visit ends while its page's network is frozen: its closing
        # line waits in the frozen connection, which the gateway still
        # holds, when the page comes back on a new one.
        # Long enough between keys for a loaded machine to draw each screen.
        gw = Gateway("--idle", "6", grace=None)
        proxy = Proxy(gw)
        try:
            v = Visitor(proxy)
            half_fill(v)
            proxy.freeze()
            self.assertTrue(gw.wait_log(r"session 1 from .* ended", 60))
            late = Visitor(gw, token=v.token)
            self.assertTrue(late.wait_closed())
            self.assertEqual(late.line, "The session ended after 6 seconds without a key. "
                                        "The visit has ended; no application was sent to the group.")
        finally:
            proxy.close()
            gw.stop()

    def test_detached_visits_count_against_the_caps(self):
        gw = Gateway("--max-per-address", "1", grace=None)
        try:
            v = Visitor(gw)
            half_fill(v)
            v.vanish()
            self.assertTrue(gw.wait_log(r"session 1: connection lost"))
            status, why = handshake_answer(gw)
            self.assertEqual(status, 503)
            self.assertIn("Too many sessions from your address (1 at once)", why)
            again = Visitor(gw, token=v.token)
            self.assertTrue(again.wait_for("age and dob"), again.text())
            self.assertIsNone(again.close_code)
        finally:
            gw.stop()

    def test_a_page_away_while_its_gateway_was_switched_off_is_told_once_it_is_back_what_was_delivered(self):
        home = tempfile.mkdtemp(prefix="qv-web-home-")
        try:
            gw = Gateway(grace=None, env={"HOME": home})
            try:
                v = Visitor(gw)
                half_fill(v)
                v.send("2" + keys("<line:last>") + "\r")
                self.assertTrue(v.wait_for("Saving file:"), v.text())
                v.vanish()
                self.assertTrue(gw.wait_log(r"session 1: connection lost"))
                gw.process.send_signal(signal.SIGTERM)
                self.assertEqual(gw.process.wait(15), 0)
                saved = [f for f in gw.inbox_files() if f.endswith("Zed-join.qrv")]
                self.assertEqual(len(saved), 1, gw.inbox_files())
            finally:
                gw.stop()
            kept = os.path.join(home, ".quorvane-web-ended")
            self.assertEqual(os.stat(kept).st_mode & 0o777, 0o600)
            back = Gateway(grace=None, env={"HOME": home})
            try:
                line = told_on_coming_back(self, back, v.token)
                # Read by the time the gateway serves a page, and taken away.
                self.assertFalse(os.path.exists(kept))
                self.assertEqual(line, "The server was switched off while your connection was lost. "
                                       f"Your application reached the group: {saved[0]}.")
            finally:
                back.stop()
        finally:
            shutil.rmtree(home, ignore_errors=True)

    def test_without_a_grace_time_no_token_is_given_and_a_lost_page_ends_the_visit(self):
        gw = Gateway()
        try:
            v = Visitor(gw)
            self.assertTrue(v.wait_for("I think quorvane"))
            self.assertIsNone(v.token)
            v.vanish()
            self.assertEqual(gw.wait_no_descendants(60), [])
        finally:
            gw.stop()


class CutFifteenSeconds(unittest.TestCase):
    def test_a_page_comes_back_after_fifteen_seconds_away(self):
        cut_for(self, 15)


class CutOneMinute(unittest.TestCase):
    def test_a_page_comes_back_after_a_minute_away(self):
        cut_for(self, 60)


class CutFiveMinutes(unittest.TestCase):
    def test_a_page_comes_back_after_five_minutes_away(self):
        cut_for(self, 300)


if __name__ == "__main__":
    unittest.main()
