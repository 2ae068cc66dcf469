"""A one-message SMTP server on 127.0.0.1 for the mail sender's test.

Prints the port it listens on, takes one message, writes what arrived into the output folder
(envelope.txt, headers.txt, body.txt, and attachment-<name> for each attached file, decoded),
and ends shortly after, or after a time limit when nothing arrives.
"""
import asyncio
import email
import os
import sys

from aiosmtpd.smtp import SMTP


class Sink:
    def __init__(self, folder, done):
        self.folder = folder
        self.done = done

    async def handle_DATA(self, server, session, envelope):
        message = email.message_from_bytes(envelope.original_content)
        with open(os.path.join(self.folder, "envelope.txt"), "w") as out:
            out.write("%s\n%s\n" % (envelope.mail_from, ",".join(envelope.rcpt_tos)))
        with open(os.path.join(self.folder, "headers.txt"), "w") as out:
            for key in ("Subject", "From", "To", "MIME-version"):
                out.write("%s: %s\n" % (key, message.get(key, "")))
        for part in message.walk():
            if part.is_multipart():
                continue
            name = part.get_param("name")
            payload = part.get_payload(decode=True)
            target = "attachment-" + os.path.basename(name) if name else "body.txt"
            with open(os.path.join(self.folder, target), "wb") as out:
                out.write(payload)
        self.done.set()
        return "250 OK"


async def main(folder):
    done = asyncio.Event()
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(Sink(folder, done)), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    try:
        await asyncio.wait_for(done.wait(), 30)
        await asyncio.sleep(0.5)  # let the client say QUIT
    except asyncio.TimeoutError:
        pass
    server.close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
