uniform sampler2D sourceTexture;

void main()
{
    vec2 p = gl_FragCoord.xy;
    vec2 q = p + deltaDisplacement(p) * deltaFieldParam.w * designScale();
    vec2 uv = q / resolution.xy;
    vec4 h = hudRect();
    vec4 inner = innerHud();
    float n = noise(p);

    vec4 panelBackground = mix(panelColour(uv, 1.0), background, inRect(q, inner) ? 0.85 : 0.95);
    vec4 previous = inRect(q, h) ? texture2D(sourceTexture, uv) : panelColour(uv, 1.0);
    previous = mix(previous, panelBackground, clamp(shaderParam.x + (n - 0.5) * 0.045, 0.0, 1.0));

    vec4 result = panelBackground;

    if (inRect(p, inner))
    {
        result = mix(panelBackground, previous, deltaFieldWeight);
        result.rgb *= vignette((p - h.xy) / max(h.zw, vec2(1.0)), 0.08);
        result.rgb += (n - 0.5) * 0.025;
    }

    gl_FragColor = vec4(result.rgb, 1.0);
}
