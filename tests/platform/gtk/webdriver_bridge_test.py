#!/usr/bin/env python3
"""The bridge of the real program answers every request of its page, also
one whose arguments the back end's JSON reader refuses."""

import os

from plumora_test.webdriver import DrivenProgram, Program, main

SETTLE = (
    "const done = arguments[arguments.length - 1];"
    "const settle = (p) => p.then((v) => ({ ok: v === undefined ? null : v }), (e) => ({ error: String(e) }));"
)


class BridgeTest(DrivenProgram):
    def test_every_request_settles(self):
        program = Program("bridge")
        session = self.start(program)
        replies = session.async_script(SETTLE + """
            const emoji = '\\u{1F3B5}';
            let deep = [];
            for (let i = 0; i < 200; i += 1) deep = [deep];
            Promise.all([
              settle(hostBridge.invoke('select_category', { name: '\\ud800' })),
              settle(hostBridge.invoke('edit_category', { name: ('ab' + emoji).slice(0, 3), color: '#123456' })),
              settle(hostBridge.invoke('save_playlist', { playlist: deep })),
              settle(hostBridge.invoke('x\\ud800y', {})),
              settle(hostBridge.invoke('library', {})),
            ]).then(done);
        """)
        self.assertIn("hex escape", replies[0].get("error", ""), replies[0])
        self.assertIn("hex escape", replies[1].get("error", ""), replies[1])
        self.assertIn("recursion limit exceeded", replies[2].get("error", ""), replies[2])
        self.assertEqual(replies[3], {"error": "Command x\ufffdy not found"})
        self.assertEqual(replies[4]["ok"]["categories"], [])
        # None of them changed anything.
        self.assertFalse(os.path.exists(os.path.join(program.data, "library.json")))


if __name__ == "__main__":
    main()
