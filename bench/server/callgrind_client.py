"""For callgrind.sh: opens C keep-alive HTTPS connections, sends WARMUP requests of one kind,
prints "warm" and waits for a line on stdin, sends exactly N more on the same connections, prints
"done" and waits for a line again before it closes them: the counted window holds no handshake
and no close."""
import asyncio
import random
import ssl
import sys

port, people_file, target = sys.argv[1], sys.argv[2], sys.argv[3]
warmup, total, conns = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
people = [line.split() for line in open(people_file)]
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
counter = 0


def request(i):
    pid, token, email = people[random.randrange(len(people))]
    body = ""
    if target == "progress":
        path = "/api/activities/SetUserProgress"
        body = '{"UserId":%s,"Progress":%d}' % (pid, i % 950)
    elif target == "plans":
        path = "/api/ParticipantActivities/GetActivities?moduleId=1&stage=Intervention&UserId=" + pid
        body = '{"participantSubModuleId":null,"stage":"Intervention","UserId":%s}' % pid
    elif target == "topic":
        path = "/api/activities/GetQuestionsByTopic"
        body = '{"UserId":%s,"TopicName":"V1_C1"}' % pid
    elif target == "dashboard":
        path = "/api/dashboard/getdashboarddata?email=" + email.replace("@", "%40") + "&ModuleId=1"
    else:
        return b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"
    return ("POST %s HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\nContent-Type: application/json\r\n"
            "Content-Length: %d\r\n\r\n%s" % (path, token, len(body), body)).encode()


async def send(r, w, n):
    global counter
    for _ in range(n):
        counter += 1
        w.write(request(counter))
        head = await r.readuntil(b"\r\n\r\n")
        status = int(head.split(b" ", 2)[1])
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        await r.readexactly(length)
        if status != 200:
            sys.exit("status %d for %s" % (status, target))


def shares(n):
    return [n // conns + (1 if k < n % conns else 0) for k in range(conns)]


async def main():
    links = [await asyncio.open_connection("127.0.0.1", int(port), ssl=ctx) for _ in range(conns)]
    await asyncio.gather(*(send(r, w, n) for (r, w), n in zip(links, shares(warmup))))
    loop = asyncio.get_running_loop()
    print("warm", flush=True)
    await loop.run_in_executor(None, sys.stdin.readline)
    await asyncio.gather(*(send(r, w, n) for (r, w), n in zip(links, shares(total))))
    print("done", flush=True)
    await loop.run_in_executor(None, sys.stdin.readline)
    for _, w in links:
        w.close()

asyncio.run(main())
