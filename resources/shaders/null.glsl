uniform sampler2D sourceTexture;

void main()
{
    gl_FragColor = texture2D(sourceTexture, gl_FragCoord.xy / resolution.xy);
}
