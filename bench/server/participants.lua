-- wrk script: each request names a random participant of the seeded database.
-- BENCH_PARTICIPANTS: file of "id token email" lines; BENCH_ENDPOINT: progress, dashboard, plans or topic.
local ids, tokens, emails = {}, {}, {}
for line in io.lines(os.getenv("BENCH_PARTICIPANTS")) do
  local id, token, email = line:match("^(%d+) (%S+) (%S+)$")
  ids[#ids + 1], tokens[#tokens + 1], emails[#emails + 1] = id, token, email
end
local endpoint = os.getenv("BENCH_ENDPOINT") or "progress"
local n = #ids
local counter = 0

function init(args)
  math.randomseed(os.time() + tonumber(tostring({}):sub(8), 16) % 100000)
end

local function headers(token)
  return {
    ["Authorization"] = "Bearer " .. token,
    ["Content-Type"] = "application/json",
    ["Accept"] = "application/json",
    ["X-Pellacor-Version"] = "0f6d2c1e-8a4b-4c3d-9e2f-1a2b3c4d5e6f",
  }
end

function request()
  local i = math.random(n)
  counter = counter + 1
  if endpoint == "plans" then
    return wrk.format("POST", "/api/ParticipantActivities/GetActivities?moduleId=1&stage=Intervention&UserId=" .. ids[i],
      headers(tokens[i]), '{"participantSubModuleId":null,"stage":"Intervention","UserId":' .. ids[i] .. '}')
  end
  if endpoint == "topic" then
    return wrk.format("POST", "/api/activities/GetQuestionsByTopic", headers(tokens[i]),
      '{"UserId":' .. ids[i] .. ',"TopicName":"V1_C1"}')
  end
  if endpoint == "dashboard" then
    local email = emails[i]:gsub("@", "%%40")
    return wrk.format("POST", "/api/dashboard/getdashboarddata?email=" .. email .. "&ModuleId=1", headers(tokens[i]), "")
  end
  -- Positions rise and fall, so some saves raise the stored value and others do not; every
  -- save is still a durable write.
  local body = '{"UserId":' .. ids[i] .. ',"Progress":' .. (counter % 950) .. '}'
  return wrk.format("POST", "/api/activities/SetUserProgress", headers(tokens[i]), body)
end
